#pragma once
// The import dialog "导入数据库": separator, the lines to import (typed, pasted or loaded
// from a file), and the way to the field-order dialog.
#include "platform/FileDialogs.h"

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

class TDataListMain;

class TImportForm final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TImportForm)
public:
    TImportForm(FileDialogs& dialogs, TDataListMain& dataList, QWidget* parent = nullptr);
    // Gives the shared field-order dialog back to its owner.
    ~TImportForm() override;
    // 导入字段排序: the field-order dialog, usable while this modal dialog runs.
    void ShowFieldOrder();
    [[nodiscard]] int SeparatorItem() const;
    void btn1Click();
    void rg2Click();

    // A file above this size is not loaded into the text view: the view shows its first
    // lines read-only with a note, and the import reads the file itself.
    static constexpr qint64 kDefaultLargeFileBytes = 20 * 1024 * 1024;
    void SetLargeFileBytes(qint64 bytes) { m_largeFileBytes = bytes; }
    // The file the import streams from; empty when the text view holds the lines.
    [[nodiscard]] const QString& LargeFile() const { return m_largeFile; }
    QLabel* LargeFileNote = nullptr;

    QLabel* RzLabel1 = nullptr;
    QGroupBox* rg2 = nullptr;
    QList<QRadioButton*> rg2Items;
    QLineEdit* edt1 = nullptr;
    QPlainTextEdit* mmo1 = nullptr;
    QPushButton *btn1 = nullptr, *Button1 = nullptr, *btn2 = nullptr;

private:
    FileDialogs& m_dialogs;
    TDataListMain& m_dataList;
    QWidget* m_dataListOwner = nullptr;
    qint64 m_largeFileBytes = kDefaultLargeFileBytes;
    QString m_largeFile;
    bool m_lentDataList = false;
};
