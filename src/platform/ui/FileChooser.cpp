/*
 * Sends every file choice either to a chooser function installed by tests or to a Qt file dialog
 * built from the request. CurrentChooser holds that function as a static shared by ChooseFile and
 * SetChooserFunction, and ChooseFile checks it on each call, so setting an empty function brings
 * the dialog back. The dialog gets its filters from QtNameFilter, and OfferToOpenFolder pairs a
 * question box with the desktop's file manager.
 */
#include "platform/ui/FileChooser.h"

#include "platform/ui/MessageBox.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>
#include <QRegularExpression>
#include <QStringList>

namespace lockwarden {
namespace {

// Created on its first use, so it exists whichever of ChooseFile or SetChooserFunction runs first.
ChooserFunction& CurrentChooser() {
    static ChooserFunction chooser;
    return chooser;
}

std::optional<QString> ShowFileDialog(QWidget* owner, const ChooserRequest& request) {
    QFileDialog dialog(owner, request.title, request.initialFolder);
    dialog.setAcceptMode(request.mode == ChooserMode::Save ? QFileDialog::AcceptSave
                                                           : QFileDialog::AcceptOpen);
    // AnyFile accepts a name that does not exist yet, in Open mode as well, so the calling window
    // does its own existence check.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    QStringList filters;
    for (const FileFilter& filter : request.filters) {
        filters << QtNameFilter(filter);
    }
    dialog.setNameFilters(filters);
    // A wildcard proposal such as "*.lwd" is what the filter already shows.
    if (!request.proposedName.isEmpty() && !request.proposedName.contains(u'*')) {
        dialog.selectFile(request.proposedName);
    }
    // Cancel, the close box, or an accepted dialog with no selection all give nothing.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

}  // namespace

std::optional<QString> ChooseFile(QWidget* owner, const ChooserRequest& request) {
    if (CurrentChooser()) {
        return CurrentChooser()(owner, request);
    }
    return ShowFileDialog(owner, request);
}

void SetChooserFunction(ChooserFunction chooser) { CurrentChooser() = std::move(chooser); }

QString QtNameFilter(const FileFilter& filter) {
    QString description = filter.description;
    // A trailing parenthesised part is dropped so the pattern is not shown twice: {"All files
    // (*.*)", "*.*"} becomes "All files", then "All files (*)".
    description.remove(QRegularExpression(QStringLiteral("\\s*\\([^()]*\\)\\s*$")));
    const QString pattern = filter.pattern == QStringLiteral("*.*") ? QStringLiteral("*")
                                                                    : filter.pattern;
    return QStringLiteral("%1 (%2)").arg(description, pattern);
}

void OfferToOpenFolder(QWidget* owner, const QString& title, const QString& folder) {
    if (!MessageBox::Ask(owner, title, QStringLiteral("Open the folder %1 ?").arg(folder))) {
        return;
    }
    // openUrl returns false when the desktop has no program for the folder.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
        MessageBox::Error(owner, title,
                          QStringLiteral("No program could open the folder.\r\nIt is %1").arg(folder));
    }
}

}  // namespace lockwarden
