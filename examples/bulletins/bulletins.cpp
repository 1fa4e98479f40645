// A bulletin reader, written from the author's guide alone: the sysop puts
// BULL1 .. BULL9 (.ANS and .ASC, or plain) and their titles, one a line in
// BULLETIN.LST, in the door's directory; the caller picks one from a
// lightbar and reads it, paged.
#include <zaru/door.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
  zaru::SetIdentity({"Bulletins", "1.0", "BULLETIN.LOG", "BULLETINS"});
  zaru::Start(argc, argv);
  const zaru::SharedFile list{zaru::DoorDirectory(), "BULLETIN.LST"};
  zaru::SharedTrouble trouble;
  std::string bytes;
  if (!zaru::ReadShared(list, bytes, trouble)) zaru::Log(trouble.Text());
  zaru::Lightbar menu;
  menu.column = 5;
  menu.row = 4;
  for (size_t at = 0, end;
       (end = bytes.find('\n', at)) != std::string::npos && menu.items.size() < 9; at = end + 1)
    menu.items.push_back(std::to_string(menu.items.size() + 1) + " " + bytes.substr(at, end - at));
  menu.items.push_back("Quit");
  for (;;) {
    zaru::ClearScreen();
    zaru::WriteLine("`c:`f14:Bulletins");
    zaru::PrintLine("`f7:`y2:{} bulletin(s) for {}", menu.items.size() - 1, zaru::TheCaller().name);
    const int chosen = zaru::LightbarMenu(menu);
    if (chosen < 0 || chosen == static_cast<int>(menu.items.size()) - 1) break;
    menu.start = chosen;
    zaru::ClearScreen();
    if (zaru::ShowFile(zaru::DoorFile("BULL" + std::to_string(chosen + 1))) == 1)
      zaru::WriteLine("`f12:That bulletin is missing.");
    zaru::AskKey("\r\n`f7:Press Enter.", "\r");
  }
  zaru::End(0);
}
