// The programs' HTML help pages ("FVN.html" beside the executable) and the
// desktop's browser and mail links.
#pragma once

#include <string>

namespace qm::gui {

// The help page of a program: "<programName>.html" in the folder of the
// running executable (the build tree and the installed tree keep the page
// beside the program).
std::string HelpFilePath(const std::string& programName);
// Opens the help page in the browser; the system's answer is ignored. A
// page that is not there gives the error box "Cannot open file %s".
void OpenHelp(const std::string& programName);
// Opens a web address, or "mailto:" with an e-mail address.
void OpenLink(const std::string& url);

}  // namespace qm::gui
