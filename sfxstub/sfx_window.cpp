#include "sfxstub/sfx_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "sfxstub/window_common.h"

namespace qm::sfx {
namespace {

// Both strings are escaped because they are pasted into HTML: a quote in the url would otherwise
// end the href attribute early. QLabel only reports the click here, so the lambda hands the link
// to the desktop.
QLabel* LinkLabel(const QString& text, const QString& url, const char* objectName, QWidget* parent) {
    // The link blue is the one colour the windows set themselves.
    auto* label = new QLabel(
        QString("<a href=\"%1\" style=\"color:#0645ad\">%2</a>").arg(url.toHtmlEscaped(), text.toHtmlEscaped()),
        parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setCursor(Qt::PointingHandCursor);
    QObject::connect(label, &QLabel::linkActivated, [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
    return label;
}

}  // namespace

// Every coordinate is a fraction of size, so one drawing serves any resolution: at size 64 the box
// starts at x 7.68 and is 48.64 wide.
QPixmap SfxIcon(int size) {
    // A box of files with a zip down its middle, in the link blue and the
    // desktop's text colours.
    QPixmap pixmap(size, size);
    // A new pixmap has undefined contents; without this the corners outside the rounded box could
    // show garbage.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QPainterPath box;
    box.addRoundedRect(QRectF(s * 0.12, s * 0.08, s * 0.76, s * 0.84), s * 0.1, s * 0.1);
    p.fillPath(box, QColor(0x06, 0x45, 0xad));
    p.setPen(QPen(Qt::white, s * 0.04));
    // Seven zip teeth alternate around the middle, at 0.48 and 0.52 of the width. The last one
    // lies at 0.16 + 0.07 * 6 = 0.58 of the height, just above the pull tab that starts at 0.64.
    for (int i = 0; i < 7; ++i) {
        const qreal y = s * (0.16 + 0.07 * i);
        const qreal x = s * 0.5 + (i % 2 ? s * 0.02 : -s * 0.02);
        p.drawLine(QPointF(x - s * 0.06, y), QPointF(x + s * 0.06, y));
    }
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(s * 0.4, s * 0.64, s * 0.2, s * 0.18), s * 0.04, s * 0.04);
    return pixmap;
}

// The widgets are children of the form, which deletes them, so the pointer fields need no cleanup.
// Qt's default Tab order follows creation order; moving these blocks can change it.
TMainForm::TMainForm(const std::string& fileName, QWidget* parent) : QDialog(parent) {
    setObjectName("TMainForm");
    setWindowTitle(ToQ(std::string(kCaption) + " - " + fileName));
    setWindowIcon(QIcon(SfxIcon(64)));
    // The list replaces the dialog's default flags and names no maximize button, while adding the
    // minimize button that a main window needs.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    labPrompt_ =
        new QLabel(ToQ("To unzip all files in " + fileName + " to the spcified folder press the Unzip button"), this);
    labPrompt_->setObjectName("labPrompt");
    labPrompt_->setWordWrap(true);
    // The prompt contains the file name; plain text keeps a name with tags in it from being taken
    // for markup.
    labPrompt_->setTextFormat(Qt::PlainText);

    auto* label1 = new QLabel("Unzip to &folder:", this);
    label1->setObjectName("Label1");
    txtFolder_ = new QLineEdit(this);
    txtFolder_->setObjectName("txtFolder");
    label1->setBuddy(txtFolder_);
    btnMore_ = MakeBrowseButton(this);
    chkOverwrite_ = new QCheckBox("&Overwrite files without prompting", this);
    chkOverwrite_->setObjectName("chkOverwrite");
    abMeter_ = new QProgressBar(this);
    abMeter_->setObjectName("AbMeter");
    abMeter_->setRange(0, 100);
    abMeter_->setValue(0);
    abMeter_->setTextVisible(false);
    btnUnzip_ = new QPushButton("&Unzip", this);
    btnUnzip_->setObjectName("btnUnzip");
    btnUnzip_->setDefault(true);
    btnClose_ = new QPushButton("&Close", this);
    btnClose_->setObjectName("btnClose");
    // Push buttons in a dialog are auto-default unless told otherwise and would take over Enter
    // when focused. Turning that off here and for About keeps Enter on Unzip.
    btnClose_->setAutoDefault(false);
    btnAbout_ = new QPushButton("&About", this);
    btnAbout_->setObjectName("btnAbout");
    btnAbout_->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnAbout_);
    buttons->addStretch(1);
    buttons->addWidget(btnUnzip_);
    buttons->addWidget(btnClose_);
    LayOutBody(this, labPrompt_, label1, txtFolder_, btnMore_, chkOverwrite_, abMeter_, buttons);

    connect(btnUnzip_, &QPushButton::clicked, this, &TMainForm::UnzipClicked);
    connect(btnMore_, &QPushButton::clicked, this, &TMainForm::MoreClicked);
    // Going through close() gives the button the same path as the close box, including the logic's
    // right to refuse in closeEvent.
    connect(btnClose_, &QPushButton::clicked, this, &QWidget::close);
    connect(btnAbout_, &QPushButton::clicked, this, &TMainForm::AboutClicked);
}

// Start fills in the folder and check box by calling back into this form, so the widgets must
// exist already. The logic has to outlive its use here, as only the pointer is kept.
void TMainForm::Attach(TSfxLogic* logic) {
    logic_ = logic;
    logic_->Start();
}

std::string TMainForm::Folder() { return FromQ(txtFolder_->text()); }
void TMainForm::SetFolder(const std::string& folder) { txtFolder_->setText(ToQ(folder)); }
bool TMainForm::OverwriteChecked() { return chkOverwrite_->isChecked(); }
void TMainForm::SetOverwriteChecked(bool checked) { chkOverwrite_->setChecked(checked); }

// Qt stacks override cursors, so each SetBusy(true) needs exactly one SetBusy(false); two in a row
// would leave the wait cursor on after a single release. busy_ is also what UnzipClicked and
// closeEvent test.
void TMainForm::SetBusy(bool busy) {
    busy_ = busy;
    btnUnzip_->setEnabled(!busy);
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

// QProgressBar ignores values outside its range, so 101 would leave the bar where it was.
void TMainForm::SetProgress(int percent) { abMeter_->setValue(percent); }

OverwriteAnswer TMainForm::AskOverwrite(const std::string& text) { return AskOverwriteQuestion(this, text); }

PasswordAnswer TMainForm::AskPassword(const PasswordRequest& request, bool* mask, std::string* password) {
    TPwdForm form(request, *mask, this);
    const int code = form.exec();
    *mask = form.Masked();
    switch (code) {
        case TPwdForm::kOk: *password = form.Password(); return PasswordAnswer::Ok;
        case TPwdForm::kSkipAll: return PasswordAnswer::SkipAll;
        case TPwdForm::kClosed: return PasswordAnswer::Closed;
        default: return PasswordAnswer::Skip;
    }
}

// Enter answers Yes, the default button. Esc and the close box count as No, since Qt uses the sole
// No-role button as the escape button, so dismissing the question returns false.
bool TMainForm::AskYesNo(const std::string& text, const std::string& caption) {
    QMessageBox box(QMessageBox::Question, ToQ(caption), ToQ(text), QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName("MessageBox");
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

void TMainForm::ShowMessage(const std::string& text, const std::string& caption) {
    QMessageBox box(QMessageBox::NoIcon, ToQ(caption), ToQ(text), QMessageBox::Ok, this);
    box.setObjectName("MessageBox");
    box.exec();
}

void TMainForm::ShowError(const std::string& text, const std::string& caption) {
    QMessageBox box(QMessageBox::Critical, ToQ(caption), ToQ(text), QMessageBox::Ok, this);
    box.setObjectName("MessageBox");
    box.exec();
}

// Runs handlers of this form while the logic is in the middle of its work: closeEvent or
// UnzipClicked may be entered before this returns.
void TMainForm::ProcessMessages() { QCoreApplication::processEvents(); }

void TMainForm::UnzipClicked() {
    // A click delivered by ProcessMessages must not start a second extraction inside the first,
    // nor may one start after the window was closed.
    if (logic_ == nullptr || busy_ || closed_) return;
    // The result is dropped because the logic shows its own messages; only closed_, possibly set
    // by closeEvent during this call, matters afterwards.
    logic_->Unzip();
    // Closed during the extraction: the program ends now that it returned.
    if (closed_) emit Finished();
}

void TMainForm::MoreClicked() { BrowseForFolder(this, "Unzip to Folder:", txtFolder_); }

void TMainForm::AboutClicked() {
    TAboutBox box(this);
    box.exec();
}

// A close that comes after an accepted one during extraction passes without asking again or
// emitting Finished twice. Otherwise the logic decides first, and its refusal keeps the window
// open with closed_ unchanged.
void TMainForm::closeEvent(QCloseEvent* event) {
    if (closed_) return event->accept();
    if (logic_ != nullptr && !logic_->Close()) return event->ignore();
    event->accept();
    // Closed while the archive is read or extracted: Finished follows once
    // the extraction has returned and shown its error.
    if (busy_)
        closed_ = true;
    else
        emit Finished();
}

// Esc leaves the main window open, as it has no cancel button; Close and
// the close box end it.
void TMainForm::reject() {}

TPwdForm::TPwdForm(const PasswordRequest& request, bool mask, QWidget* parent) : QDialog(parent) {
    setObjectName("TPwdForm");
    setWindowTitle("Please enter the password");
    // A long name keeps its start and its end, and is whole in the tip.
    const QString name = ToQ(request.entry);
    const QString shown = fontMetrics().elidedText(name, Qt::ElideMiddle, fontMetrics().averageCharWidth() * 56);
    auto* entry = new QLabel(ToQ(PasswordEntryText(FromQ(shown))), this);
    entry->setObjectName("labEntry");
    if (shown != name) entry->setToolTip(name);
    entry->setTextFormat(Qt::PlainText);
    entry->setWordWrap(true);
    auto* wrong = new QLabel(kWrongPasswordText, this);
    wrong->setObjectName("labWrong");
    wrong->setWordWrap(true);
    wrong->setVisible(request.wrong);
    QFont bold = wrong->font();
    bold.setBold(true);
    wrong->setFont(bold);
    auto* label1 = new QLabel("&Password:", this);
    label1->setObjectName("Label1");
    txtPwd_ = new QLineEdit(this);
    txtPwd_->setObjectName("txtPwd");
    label1->setBuddy(txtPwd_);
    chkMask_ = new QCheckBox("&Mask password", this);
    chkMask_->setObjectName("chkMask");
    chkMask_->setChecked(mask);
    auto* btnOk = new QPushButton("&OK", this);
    btnOk->setObjectName("btnOK");
    btnOk->setDefault(true);
    auto* btnSkip = new QPushButton("&Skip", this);
    btnSkip->setObjectName("btnSkip");
    btnSkip->setAutoDefault(false);
    auto* btnSkipAll = new QPushButton("Skip &All", this);
    btnSkipAll->setObjectName("btnSkipAll");
    btnSkipAll->setAutoDefault(false);

    auto* fields = new QHBoxLayout;
    fields->addWidget(label1);
    fields->addWidget(txtPwd_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnSkip);
    buttons->addWidget(btnSkipAll);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(entry);
    layout->addWidget(wrong);
    layout->addLayout(fields);
    layout->addWidget(chkMask_);
    layout->addSpacing(fontMetrics().height() / 2);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    txtPwd_->setMinimumWidth(fontMetrics().averageCharWidth() * 30);

    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnSkip, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnSkipAll, &QPushButton::clicked, this, [this] { done(kSkipAll); });
    connect(chkMask_, &QCheckBox::toggled, this, &TPwdForm::MaskClicked);
    MaskClicked();
    txtPwd_->setFocus();
}

std::string TPwdForm::Password() const { return FromQ(txtPwd_->text()); }
bool TPwdForm::Masked() const { return chkMask_->isChecked(); }

// Changes only how the text is displayed; what has been typed stays in the field.
void TPwdForm::MaskClicked() { txtPwd_->setEchoMode(chkMask_->isChecked() ? QLineEdit::Password : QLineEdit::Normal); }

void TPwdForm::closeEvent(QCloseEvent* event) {
    // The close box: no new password (Esc goes through reject: Skip).
    event->accept();
    // QDialog's own handler would end in reject, making the close box look like Skip; this code
    // lets the caller tell them apart.
    done(kClosed);
}

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName("TAboutBox");
    setWindowTitle("About Self-Extractor");
    auto* icon = new QLabel(this);
    icon->setObjectName("ProgramIcon");
    const qreal ratio = devicePixelRatioF();
    // Painted in device pixels for a sharp icon: at a ratio of 1.5 the picture is 72 pixels wide,
    // and setting the ratio on it makes it cover 48 logical ones. Without that, it would overflow
    // the fixed 48 by 48 label.
    QPixmap picture = SfxIcon(static_cast<int>(48 * ratio));
    picture.setDevicePixelRatio(ratio);
    icon->setPixmap(picture);
    icon->setFixedSize(48, 48);
    auto* product = new QLabel("Ferrovan Self-Extractor", this);
    product->setObjectName("ProductName");
    QFont big = product->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.3);
    product->setFont(big);
    auto* version = new QLabel("Version: 1.7", this);
    version->setObjectName("Version");
    auto* label2 = new QLabel("Homepage:", this);
    label2->setObjectName("Label2");
    auto* label1 = new QLabel("Support E-Mail:", this);
    label1->setObjectName("Label1");
    auto* okButton = new QPushButton("&OK", this);
    okButton->setObjectName("OKButton");
    okButton->setDefault(true);

    auto* grid = new QGridLayout;
    grid->addWidget(product, 0, 0, 1, 2);
    grid->addWidget(version, 1, 0, 1, 2);
    grid->addWidget(label2, 2, 0);
    grid->addWidget(LinkLabel(kSfxHomepage, kSfxHomepage, "labHomepage", this), 2, 1);
    grid->addWidget(label1, 3, 0);
    // The mailto: prefix goes only into the link, so the label shows the bare address while a
    // click opens the mail program.
    grid->addWidget(LinkLabel(kSfxSupportEmail, QString("mailto:") + kSfxSupportEmail, "labEmail", this), 3, 1);
    grid->setHorizontalSpacing(fontMetrics().averageCharWidth() * 2);
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addSpacing(fontMetrics().averageCharWidth() * 2);
    top->addLayout(grid, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(okButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(fontMetrics().height() / 2);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace qm::sfx
