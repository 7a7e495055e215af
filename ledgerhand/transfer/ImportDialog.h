#pragma once
// The import dialog "导入数据库": separator, the lines to import (typed, pasted or loaded
// from a file), and the way to the field-order dialog.
#include "ledgerhand/transfer/DelimitedText.h"
#include "platform/FileDialogs.h"

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

class FieldOrderDialog;

class ImportDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ImportDialog)
public:
    ImportDialog(FileDialogs& dialogs, FieldOrderDialog& fieldOrder, QWidget* parent = nullptr);
    // Gives the shared field-order dialog back to its owner.
    ~ImportDialog() override;
    // 导入字段排序: the field-order dialog, usable while this modal dialog runs.
    void ShowFieldOrder();
    [[nodiscard]] SeparatorChoice Separator() const;
    void LoadFile();
    void SeparatorChanged();

    // A file above this size is not loaded into the text view: the view shows its first
    // lines read-only with a note, and the import reads the file itself.
    static constexpr qint64 kDefaultLargeFileBytes = 20 * 1024 * 1024;
    void SetLargeFileBytes(qint64 bytes) { m_largeFileBytes = bytes; }
    // The file the import streams from; empty when the text view holds the lines.
    [[nodiscard]] const QString& LargeFile() const { return m_largeFile; }
    // The character typed for 其它符号, and the lines typed, pasted or loaded.
    [[nodiscard]] QString OtherSeparator() const;
    [[nodiscard]] QString ImportedText() const;

private:
    // The controls; tests find them by their objectNames (the member name without "m_").
    QLabel* m_importHint = nullptr;
    QLabel* m_largeFileNote = nullptr;
    QGroupBox* m_separatorGroup = nullptr;
    QList<QRadioButton*> m_separators; // "separator0" to "separator3"
    QLineEdit* m_otherSeparator = nullptr;
    QPlainTextEdit* m_importText = nullptr;
    QPushButton *m_loadFile = nullptr, *m_fieldOrder = nullptr, *m_startImport = nullptr;

    FileDialogs& m_dialogs;
    FieldOrderDialog& m_fieldOrderDialog;
    QWidget* m_fieldOrderOwner = nullptr;
    qint64 m_largeFileBytes = kDefaultLargeFileBytes;
    QString m_largeFile;
    bool m_fieldOrderLent = false;
};
