// The programs' HTML help pages ("FVN.html" beside the executable) and the
// desktop's browser and mail links.
#pragma once

#include <string>

class QIcon;
class QLabel;
class QString;
class QWidget;

namespace qm::gui {

// The suite's homepage and support address on the About pages.
inline constexpr const char* kHomepage = "https://quellmoor.example.org/";
inline constexpr const char* kSupportEmail = "support@quellmoor.example.org";

// The help page of a program: "<programName>.html" in the folder of the
// running executable (the build tree and the installed tree keep the page
// beside the program).
std::string HelpFilePath(const std::string& programName);
// Opens the help page in the browser; the system's answer is ignored. A
// page that is not there gives the error box "Cannot open file %s".
void OpenHelp(const std::string& programName);
// The same of a page given by its path.
void OpenHelpFile(const std::string& path);
// Opens a web address, or "mailto:" with an e-mail address.
void OpenLink(const std::string& url);
// A label that shows `text` as a link in the link blue and opens `url` with
// OpenLink when clicked (mouse or keyboard): the About pages' links.
QLabel* LinkLabel(const QString& text, const QString& url, const char* objectName);

// Object names of an About page's captions, where a window's design names
// them; unnamed otherwise.
struct AboutCaptionNames {
    const char* version = "";
    const char* homepage = "";
    const char* email = "";
};

// The About page ("tsAbout") of a window: the program's icon, its title in
// large bold type, the version (selectable), and the homepage and support
// address as links.
QWidget* AboutPage(const QIcon& icon, const QString& title, const QString& version,
                   const AboutCaptionNames& captions = {});

}  // namespace qm::gui
