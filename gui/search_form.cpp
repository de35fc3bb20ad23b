// Placeholder until the search window lands.
#include "gui/search_form.h"

namespace qm::gui {

struct TSearchForm::Impl {};

TSearchForm::TSearchForm(const ProgramProfile&, QWidget* parent) : QDialog(parent), impl_(std::make_unique<Impl>()) {
    setObjectName("SearchForm");
}
TSearchForm::~TSearchForm() = default;

std::vector<std::pair<std::string, std::string>> TSearchForm::Run(bool) { return {}; }

}  // namespace qm::gui
