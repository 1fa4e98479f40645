// Every module of the kit at program start (tests, fuzzers): the door's
// own modules reset theirs besides.
#pragma once

void ResetKitState();
