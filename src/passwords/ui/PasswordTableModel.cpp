/*
 * A flat Qt table model over the manager's entries: one row per entry and one column per field,
 * with a highlighted_ flag beside each entry. Every change keeps highlighted_ the same length as
 * entries_ and moves both together, which Sort also does. Passwords are shown as stars, notes in
 * one line with their full text in a tooltip, and highlighted rows get a translucent blue
 * background. Append, Remove and Clear use Qt's begin and end row calls, while Replace, Highlight
 * and Sort send data or layout changes so attached views redraw.
 */
#include "passwords/ui/PasswordTableModel.h"

#include "passwords/PasswordSearch.h"

#include <QBrush>
#include <QColor>
#include <QString>

namespace lockwarden {
namespace {

const char* const kColumnCaptions[kEntryFieldCount] = {"Username", "Password", "eMail",
                                                       "URL",      "Category", "Notes"};

QString Cell(const std::string& text) {
    // A list cell shows one line; the notes' breaks become spaces there, not in the entry.
    QString shown = QString::fromStdString(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    return shown;
}

}  // namespace

// A valid parent asks for child rows, which a flat table has none of.
int PasswordTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int PasswordTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kEntryFieldCount;
}

QVariant PasswordTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    // Only isValid is checked; the view asks only for rows below rowCount, and entries_ and
    // highlighted_ have that same length.
    const auto row = static_cast<std::size_t>(index.row());
    switch (role) {
        case Qt::DisplayRole:
            // Anyone looking at the screen would read every password at once; the password
            // is copied or edited, never shown in the list. Five stars whatever its length.
            if (index.column() == kEntryPassword) {
                // An empty password shows an empty cell, so missing passwords can still be
                // spotted.
                return entries_[row].fields[kEntryPassword].empty() ? QString()
                                                                    : QStringLiteral("*****");
            }
            return Cell(entries_[row].fields[static_cast<std::size_t>(index.column())]);
        case Qt::ToolTipRole:
            if (index.column() == kEntryNotes) {
                return QString::fromStdString(entries_[row].fields[kEntryNotes])
                    .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            }
            return {};
        case Qt::BackgroundRole:
            // The colour's alpha of 0x80 makes the blue translucent, so the selection stays
            // visible through it.
            if (highlighted_[row]) return QBrush(QColor(0x33, 0x99, 0xFF, 0x80));
            return {};
        default:
            return {};
    }
}

QVariant PasswordTableModel::headerData(int section, Qt::Orientation orientation,
                                        int role) const {
    // Only horizontal captions are given; rows have no header text, and a section outside the six
    // columns gets nothing.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= kEntryFieldCount) {
        return {};
    }
    return QString::fromLatin1(kColumnCaptions[section]);
}

void PasswordTableModel::Append(PasswordEntries entries) {
    // An empty batch returns early because beginInsertRows needs last >= first. With 3 rows and 2
    // new entries, rows 3 to 4 are announced.
    if (entries.empty()) return;
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(entries.size()) - 1);
    for (auto& entry : entries) {
        entries_.push_back(std::move(entry));
        highlighted_.push_back(false);
    }
    endInsertRows();
}

// The row must exist; it is not checked. The row's highlight flag is kept, and the whole row is
// reported changed.
void PasswordTableModel::Replace(int row, PasswordEntry entry) {
    entries_[static_cast<std::size_t>(row)] = std::move(entry);
    emit dataChanged(index(row, 0), index(row, kEntryFieldCount - 1));
}

void PasswordTableModel::Remove(int row) {
    // The highlight flag of the row is removed with it, so the remaining flags stay with their
    // entries.
    beginRemoveRows({}, row, row);
    entries_.erase(entries_.begin() + row);
    highlighted_.erase(highlighted_.begin() + row);
    endRemoveRows();
}

void PasswordTableModel::Clear() {
    beginResetModel();
    entries_.clear();
    highlighted_.clear();
    endResetModel();
}

// Every flag is reset before the new ones are set, so rows from an earlier search lose their
// colour. Each row number must be below rowCount.
std::size_t PasswordTableModel::Highlight(const std::vector<std::size_t>& rows) {
    std::fill(highlighted_.begin(), highlighted_.end(), false);
    for (const std::size_t row : rows) highlighted_[row] = true;
    // The whole table is reported changed because flags may have moved anywhere.
    if (!entries_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, kEntryFieldCount - 1));
    // The count is the length of rows, so a row listed twice is counted twice.
    return rows.size();
}

void PasswordTableModel::ClearHighlight() { Highlight({}); }

void PasswordTableModel::Sort(int column, bool ascending) {
    // SortOrder gives the old index of each entry in its new place. Entries and their flags are
    // moved together into new vectors, between the two layout signals.
    const auto order = SortOrder(entries_, column, ascending);
    emit layoutAboutToBeChanged();
    PasswordEntries entries;
    std::vector<bool> highlighted;
    entries.reserve(order.size());
    for (const std::size_t i : order) {
        entries.push_back(std::move(entries_[i]));
        highlighted.push_back(highlighted_[i]);
    }
    entries_ = std::move(entries);
    highlighted_ = std::move(highlighted);
    emit layoutChanged();
}

}  // namespace lockwarden
