// The file search window: finds files on the local disks or in given
// folders by name, size, dates and attributes. Created once by the program
// and reused by every search, so it keeps its inputs between uses.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frontend/program.h"

namespace qm::gui {

class TSearchForm : public QDialog {
    Q_OBJECT
public:
    explicit TSearchForm(const ProgramProfile& program, QWidget* parent = nullptr);
    ~TSearchForm() override;

    // Shows the window modally with single or multiple selection. Returns
    // the selected rows as (folder with trailing '/', file name) in list
    // order when the user confirmed with OK, nothing otherwise.
    std::vector<std::pair<std::string, std::string>> Run(bool multiSelect);

    // Esc and Cancel: closes through the search's close rule, no choice.
    void reject() override;

protected:
    // The close box: a running search asks first.
    void closeEvent(QCloseEvent* event) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qm::gui
