/*
 * Implements a line edit that takes a path by typing, from a list of recent files or by a file
 * drop. The string list model is the one store of the history: SetHistory fills it, History reads
 * it back, and the completer shows matches from it while the user types. Remember goes through
 * both to add a file, so the button's visibility follows the list. The drag handlers share
 * FirstDroppedFile, and a dropped file leaves through the DropFile signal without this code
 * changing the field's text.
 */
#include "gui/drag_edit.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCompleter>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <QStringListModel>
#include <QStyle>
#include <QUrl>
#include <filesystem>

#include "frontend/settings.h"
#include "gui/qt_text.h"

namespace qm::gui {

namespace {

// The longest path a drop hands on (the system's PATH_MAX).
constexpr qsizetype kMaxDroppedPath = 4096;

// A small downward chevron in the text's colour: the field's list opens
// below it. Drawn as a vector, so it is sharp at any scale.
QIcon HistoryIcon(const QColor& colour) {
    QIcon icon;
    // Every measure scales with the side, so the sizes look alike: the pen is 2 pixels wide at 16
    // and 8 at 64.
    for (int side : {16, 32, 64}) {
        QPixmap picture(side, side);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(colour, side / 8.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        const qreal s = side;
        painter.drawPolyline(
            QPolygonF({QPointF(s * 0.25, s * 0.4), QPointF(s * 0.5, s * 0.65), QPointF(s * 0.75, s * 0.4)}));
        icon.addPixmap(picture);
    }
    return icon;
}

}  // namespace

QString FirstDroppedFile(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        QString path = url.toLocalFile();
        // The limit counts UTF-8 bytes, not characters: 2000 characters of three bytes each make
        // 6000 and are passed over. The search then goes on to the next URL.
        if (path.isEmpty() || path.toUtf8().size() > kMaxDroppedPath) continue;
        return path;
    }
    return {};
}

TDragEdit::TDragEdit(QWidget* parent)
    : QLineEdit(parent), history_(new QStringListModel(this)), completer_(new QCompleter(history_, this)) {
    completer_->setCompletionMode(QCompleter::PopupCompletion);
    completer_->setFilterMode(Qt::MatchContains);
    completer_->setCaseSensitivity(Qt::CaseSensitive);  // paths are
    completer_->popup()->setObjectName("lstHistory");
    setCompleter(completer_);
    historyButton_ = addAction(HistoryIcon(palette().color(QPalette::Text)), QLineEdit::TrailingPosition);
    historyButton_->setObjectName("actHistory");
    historyButton_->setToolTip("Recent files (Down)");
    historyButton_->setVisible(false);
    connect(historyButton_, &QAction::triggered, this, &TDragEdit::ShowHistory);
}

QSize TDragEdit::sizeHint() const {
    QSize size = QLineEdit::sizeHint();
    // The preferred width is only a lower bound; a wider hint from the base class stands.
    size.setWidth(std::max(size.width(), preferredWidth_));
    return size;
}

void TDragEdit::SetHistory(const std::vector<std::string>& files) {
    QStringList list;
    for (const std::string& file : files) list << ToQ(file);
    history_->setStringList(list);
    historyButton_->setVisible(!list.isEmpty());
}

std::vector<std::string> TDragEdit::History() const {
    std::vector<std::string> files;
    for (const QString& file : history_->stringList()) files.push_back(FromQ(file));
    return files;
}

void TDragEdit::Remember(const std::string& path) {
    std::error_code error;
    // With the error argument a path that cannot be examined counts as no regular file instead of
    // throwing, so the history stays as it was.
    if (path.empty() || !std::filesystem::is_regular_file(path, error)) return;
    // Normalising works on the text alone: in /d, both "b.zip" and "x/../b.zip" become "/d/b.zip",
    // while symbolic links stay unresolved.
    SetHistory(WithRecentFile(History(), std::filesystem::absolute(path, error).lexically_normal().string()));
}

void TDragEdit::ShowHistory() {
    if (history_->rowCount() == 0) return;
    setFocus();
    // An empty prefix matches every entry, so the whole list opens whatever the field holds.
    completer_->setCompletionPrefix(QString());
    completer_->complete();
}

void TDragEdit::keyPressEvent(QKeyEvent* event) {
    // Down opens the list when it is not open already (then it moves in it).
    if (event->key() == Qt::Key_Down && !completer_->popup()->isVisible() && history_->rowCount() > 0) {
        ShowHistory();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TDragEdit::SetAcceptFiles(bool on) {
    acceptFiles_ = on;
    setAcceptDrops(true);  // text drops stay as the edit handles them
}

void TDragEdit::dragEnterEvent(QDragEnterEvent* event) {
    if (acceptFiles_ && !FirstDroppedFile(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        return;
    }
    QLineEdit::dragEnterEvent(event);
}

void TDragEdit::dragMoveEvent(QDragMoveEvent* event) {
    // The same test as on entering, so that a file drag stays accepted while it moves over the
    // field.
    if (acceptFiles_ && !FirstDroppedFile(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        return;
    }
    QLineEdit::dragMoveEvent(event);
}

void TDragEdit::dropEvent(QDropEvent* event) {
    // With file drops off, or no usable local file, the path is empty and the base class handles
    // the drop.
    const QString path = acceptFiles_ ? FirstDroppedFile(event->mimeData()) : QString();
    if (path.isEmpty()) {
        QLineEdit::dropEvent(event);
        return;
    }
    event->acceptProposedAction();
    emit DropFile(path);
}

}  // namespace qm::gui
