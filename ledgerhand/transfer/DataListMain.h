#pragma once
#include <QDialog>
#include <QListWidget>

// The field-order dialog of the import; one per process, shared by all editor windows.
class TDataListMain final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TDataListMain)
public:
    explicit TDataListMain(QWidget* parent = nullptr);
    // Replaces the items of the list with these field names.
    void SetFieldNames(const QStringList& names);
    [[nodiscard]] QStringList FieldNames() const;
    QListWidget* ListBox1 = nullptr;
};
