// TODO(kit): placeholder bodies until the kit services are built.
#include "door/kit.h"

std::string ShellWaitText, ShellBackText;
void StatusLine(int) {}
void WriteLog(std::string_view) {}
void SetUserDoes(std::string_view) {}
void ClearUserDoes() {}
void LoadLanguage() {}
void CloseLanguage() {}
std::string LangText(int) { return {}; }
std::string LanguageName() { return {}; }
std::string LanguageTextPath() { return {}; }
void ShowNodeMessages() {}
void RunExternal(std::string_view) {}
void InstallSysopHotkeys() {}
void ResetKit() {}
