// The programs' HTML help pages ("FVN.html" beside the executable) and the
// desktop's browser and mail links.
#pragma once

#include <string>

class QIcon;
class QLabel;
class QString;
class QUrl;
class QWidget;

namespace qm::gui {

// The suite's homepage and support address on the About pages.
inline constexpr const char* kHomepage = "https://quellmoor.example.org/";
inline constexpr const char* kSupportEmail = "support@quellmoor.example.org";

// The help page of a program: "<programName>.html" in the folder of the
// running executable (the build tree and the installed tree keep the page
// beside the program).
std::string HelpFilePath(const std::string& programName);
// Opens the help page in the browser (OpenOnDesktop). A page that is not
// there gives the error box "Cannot open file %s".
void OpenHelp(const std::string& programName);
// The same of a page given by its path.
void OpenHelpFile(const std::string& path);
// Opens a web address, or "mailto:" with an e-mail address.
void OpenLink(const std::string& url);
// Opens a file or an address with the desktop's default program (through
// Qt's handler of its scheme), not waited for; an error box says when it
// cannot.
void OpenOnDesktop(const QUrl& url);
// Makes OpenThroughOpener Qt's handler of the file, web and mail schemes;
// called before the application is made.
void InstallDesktopOpener();
// The desktop's opener on a path or an address; where the desktop has no
// program for it, or that program fails, an error box says so.
void OpenThroughOpener(const std::string& target);
inline constexpr const char* kCannotOpenOnDesktop = "Cannot open '%s': %s.";
inline constexpr int kShellOpenPollMs = 100;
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
