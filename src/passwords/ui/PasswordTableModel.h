#pragma once

#include "passwords/PasswordDatabase.h"

#include <QAbstractTableModel>

#include <vector>

namespace lockwarden {

// The manager's list: the entries in displayed order and which of them the last search
// found. The rows are the database: saving writes them in this order.
class PasswordTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const PasswordEntries& Entries() const { return entries_; }
    const PasswordEntry& Entry(int row) const { return entries_[static_cast<std::size_t>(row)]; }
    bool Highlighted(int row) const { return highlighted_[static_cast<std::size_t>(row)]; }

    void Append(PasswordEntries entries);
    void Replace(int row, PasswordEntry entry);
    void Remove(int row);
    // Forgets every entry (their texts are wiped).
    void Clear();

    // Highlights the rows the search found; returns how many.
    std::size_t Highlight(const std::vector<std::size_t>& rows);
    void ClearHighlight();

    void Sort(int column, bool ascending);

private:
    PasswordEntries entries_;
    std::vector<bool> highlighted_;
};

}  // namespace lockwarden
