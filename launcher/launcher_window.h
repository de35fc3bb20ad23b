// The suite launcher's window: a banner, the "Repair Tools" page with a
// picture button per repair program and one for the suite's help, and the
// "About" page with the suite's title, version and contact links. It holds
// no repair logic: each program button starts that program as a separate
// process and leaves it running.
#pragma once

#include <QPushButton>
#include <QWidget>
#include <string>

#include "platform/system_info.h"

namespace qm::launcher {

// The application title, shown in the caption and on the About page.
inline constexpr const char* kApplicationTitle = "Quellmoor";
// The error of a program that cannot be started, with its file name for %s.
inline constexpr const char* kCannotRunFile =
    "Cannot run file '%s', please make sure it is installed on your computer!";

// A repair program the launcher starts: its button, caption, file below the
// launcher's folder, and picture.
struct LaunchTarget {
    const char* button;
    const char* caption;
    const char* relativePath;
    const char* iconName;
};
inline constexpr LaunchTarget kTargets[] = {
    {"btnZipRepair", "&Ferrovan", "FVN/FVN", "FVN"},
    {"btnTARRepair", "&Mirrowen", "MWN/MWN", "MWN"},
    {"btnCABRepair", "&Dunmarrow", "DMW/DMW", "DMW"},
};

// A program's full path: the launcher's folder, a '/' unless it ends in
// one, and the relative path.
std::string ProgramPath(const std::string& folder, const std::string& relative);
// The file-name part of a path (what follows its last '/').
std::string FileNamePart(const std::string& path);

// A large button with its picture and text side by side, 8 pixels apart
// and the picture 8 pixels from the left edge.
class TPictureButton : public QPushButton {
public:
    TPictureButton(const QString& text, const QIcon& icon, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int kMinWidth = 192;
    static constexpr int kMinHeight = 60;
    static constexpr int kPicture = 40;  // side of the square picture
    static constexpr int kGap = 8;       // picture to edge, picture to text

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TLauncherForm : public QWidget {
public:
    // `executablePath` is the launcher's own executable with links
    // resolved: the programs are looked for in its folder, and the help
    // page is named like it. `version` is the launcher's version record
    // (the caption and labVersion).
    TLauncherForm(const std::string& executablePath, const platform::VersionRecord& version, QWidget* parent = nullptr);

    // Starts the program at `relative` below the launcher's folder, without
    // arguments, in the launcher's current folder, and does not wait for
    // it. A program that cannot be started gives the "Cannot run file" box.
    // True when it started.
    bool RunApp(const std::string& relative);
    // The suite's help page: the executable's path with ".html" added
    // ("launcher.html" beside the launcher).
    std::string HelpPath() const;

private:
    QWidget* BuildRepairPage();
    QWidget* BuildAboutPage(const platform::VersionRecord& version);

    std::string executablePath_;
    std::string ownFolder_;
};

}  // namespace qm::launcher
