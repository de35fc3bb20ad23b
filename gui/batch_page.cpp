// Placeholder until the batch page lands.
#include "gui/batch_page.h"

namespace qm::gui {

struct TBatchPage::Impl {
    BatchList list;
};

TBatchPage::TBatchPage(const ProgramProfile&, TRepairFrontEnd&, JobUi&, TSearchForm&, std::function<TSetting()>,
                       std::function<void(int32_t)>, QWidget* parent)
    : QWidget(parent), impl_(std::make_unique<Impl>()) {}
TBatchPage::~TBatchPage() = default;

BatchList& TBatchPage::List() { return impl_->list; }
void TBatchPage::SetBatchCaption(const std::string&) {}
platform::OverwriteAnswer TBatchPage::AskBatchOverwrite(const std::string&) {
    return platform::OverwriteAnswer::Cancel;
}
void TBatchPage::RowChanged(size_t) {}

}  // namespace qm::gui
