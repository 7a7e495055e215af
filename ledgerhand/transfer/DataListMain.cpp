#include "ledgerhand/transfer/DataListMain.h"

#include <QVBoxLayout>

TDataListMain::TDataListMain(QWidget* parent) : QDialog(parent)
{
    setObjectName("DataListMain");
    setWindowTitle(QString::fromUtf8("字段顺序"));
    auto* layout = new QVBoxLayout(this);
    ListBox1 = new QListWidget;
    ListBox1->setObjectName("ListBox1");
    ListBox1->setDragDropMode(QAbstractItemView::InternalMove);
    layout->addWidget(ListBox1);
}

void TDataListMain::SetFieldNames(const QStringList& names)
{
    ListBox1->clear();
    ListBox1->addItems(names);
}

QStringList TDataListMain::FieldNames() const
{
    QStringList names;
    for (int i = 0; i < ListBox1->count(); ++i)
        names.append(ListBox1->item(i)->text());
    return names;
}
