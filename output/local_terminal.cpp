// TODO(output): placeholder bodies until the local emulation is built.
#include "output/local_terminal.h"

bool AvatarInsertMode = false;
std::string AvatarLayer(uint8_t c) { return std::string(1, static_cast<char>(c)); }
void LocalTerminal(uint8_t) {}
void ResetLocalTerminal() { AvatarInsertMode = false; }
