/*
 * Wires the editor window's export and import commands to the delimited-text routines. ExportRows
 * asks which rows to take, runs the export wizard and the save dialog, then writes the file while
 * the shared bar advances. ImportText opens the import dialog. It either imports the loaded text
 * lines itself or hands a large file to ImportLargeFile, which streams it under a progress dialog
 * that can be cancelled. Both import paths run through RunImport, which wraps the work in guarded
 * writes, a history action and a transaction, and after a failing line asks whether to keep the
 * earlier rows. ShowImportedRows then rereads the table and puts the grid on the last imported
 * row.
 */
#include "ledgerhand/editor/TableTransfer.h"

#include "ledgerhand/database/Schema.h"
#include "ledgerhand/database/TableModel.h"
#include "ledgerhand/editor/RecordNavigator.h"
#include "ledgerhand/transfer/DelimitedText.h"
#include "ledgerhand/transfer/ExportWizard.h"
#include "ledgerhand/transfer/FieldOrderDialog.h"
#include "ledgerhand/transfer/ImportDialog.h"
#include "platform/ErrorReport.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QTableView>
#include <optional>
#include <sqlite3.h>

namespace {
QString U(const char* text)
{
    return QString::fromUtf8(text);
}

// Shows the shared progress bar for one run and hides it however the run ends.
class ProgressRun {
public:
    ProgressRun(QProgressBar& bar, int total) : m_bar(bar)
    {
        m_bar.setValue(0);
        // A total of 0 would give the range 0..0, which QProgressBar draws as a busy indicator; a
        // maximum of at least 1 keeps a plain bar.
        m_bar.setMaximum(std::max(total, 1));
        m_bar.show();
    }
    ~ProgressRun() { m_bar.hide(); }
    // Steps are clamped at the maximum, so an over-count never runs past the end: with a maximum
    // of 12 and a value of 11, Advance(3) gives 12.
    void Advance(int steps) { m_bar.setValue(std::min(m_bar.value() + steps, m_bar.maximum())); }

private:
    QProgressBar& m_bar;
};
} // namespace

namespace {
// The file is code page 936 text and the separator one byte of it: only ASCII is one byte
// there that cannot also begin a Chinese character ("，" would be written as a NUL).
bool IsByteSeparator(QChar c)
{
    // Code 0 is refused as an empty character, so '|' (0x7C) passes while '，' (U+FF0C) and any
    // other non-ASCII character fail.
    return c.unicode() > 0 && c.unicode() < 0x80;
}

QString SeparatorRefusal()
{
    return U("分隔符必须是一个英文半角字符（如 | 或 #），不能是中文或全角符号！！！");
}
} // namespace

TableTransfer::TableTransfer(QWidget& window, Prompt& prompt, FieldOrderDialog& fieldOrder, QProgressBar& bar,
                             FileDialogs* dialogs, Connection& connection, TableDataSet& table, TableModel& model,
                             QTableView& grid, ChangeHistory& history, const std::unique_ptr<FileBackup>& backup)
    : m_window(window), m_prompt(prompt), m_fieldOrder(fieldOrder), m_bar(bar), m_dialogs(dialogs), m_table(table),
      m_connection(connection), m_model(model), m_grid(grid), m_history(history), m_backup(backup)
{
}

bool TableTransfer::OtherSeparatorUsable(SeparatorChoice choice, const QString& typed)
{
    // The fixed choices need no check; for Other only the first typed character is tested.
    if (choice != SeparatorChoice::Other)
        return true;
    if (typed.isEmpty()) {
        m_prompt.Show(U("错误"), U("分隔符不能为空！！！"), PromptIcon::Error, PromptButtons::Ok);
        return false;
    }
    if (!IsByteSeparator(typed[0])) {
        m_prompt.Show(U("错误"), SeparatorRefusal(), PromptIcon::Error, PromptButtons::Ok);
        return false;
    }
    return true;
}

void TableTransfer::ExportRows()
{
    if (!m_table.Active() || m_table.Fields().empty())
        return;
    std::vector<int> selected = SelectedGridRows(m_grid);
    bool selectedOnly = false;
    // With rows selected, Yes exports only them, No exports all rows and Cancel stops; with no
    // selection all rows go out without a question.
    if (!selected.empty()) {
        const PromptAnswer answer =
            m_prompt.Show(U("确认"), U("你要导出表中选中的数据吗？"), PromptIcon::Warning, PromptButtons::YesNoCancel);
        if (answer == PromptAnswer::Cancel)
            return;
        selectedOnly = answer == PromptAnswer::Yes;
    }
    ExportOptions options; // a space and no title line, unless the type is text
    int type;
    {
        ExportWizard wizard(&m_window);
        wizard.SetSeparatorCheck(
            [this](SeparatorChoice choice, const QString& typed) { return OtherSeparatorUsable(choice, typed); });
        // A negative FileType means no type was chosen; otherwise it indexes the filters below (0
        // XML, 1 HTML, 2 text), and only the text type reads the separator and title settings.
        if (wizard.exec() != QDialog::Accepted || (type = wizard.FileType()) < 0)
            return;
        if (type == 2) {
            const SeparatorChoice choice = wizard.Separator();
            if (!OtherSeparatorUsable(choice, wizard.OtherSeparator()))
                return;
            // For Other, OtherSeparatorUsable has just ensured an ASCII character, so one Latin-1
            // byte holds it.
            options.separator = SeparatorCharacter(choice, wizard.OtherSeparator()).toLatin1();
            options.titles = wizard.TitleLine();
        }
    }
    // Without file dialogs there is nowhere to ask for a target, so the export ends after the
    // wizard.
    if (!m_dialogs)
        return;
    static const char* const filters[] = {"XML 文件 (*.Xml)", "HTML 文件 (*.Htm *.Html)", "文本文件 (*.txt)"};
    const QString chosen = m_dialogs->SaveFile(U("导出"), U(filters[type]), QString());
    if (chosen.isEmpty())
        return;
    const QString target = ExportTargetPath(chosen);
    const int rows = selectedOnly ? int(selected.size()) : m_table.RecordCount();
    // The bar counts every step the export reports: for example 100 rows and 8 fields give a
    // maximum of 110.
    ProgressRun progress(m_bar, rows + int(m_table.Fields().size()) + 2);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ExportOutcome written;
    try {
        // A null row list makes the export walk every row of the data set.
        written = ExportRowsToFile(m_table, selectedOnly ? &selected : nullptr, target, options,
                                   [&progress](int n) { progress.Advance(n); });
        // After a walk over all rows the current row is the last one.
        if (!selectedOnly)
            m_table.MoveTo(m_table.RecordCount() - 1);
        else
            m_table.MoveTo(selected.back());
    } catch (const std::exception& e) {
        // The cursor is restored before the error box so the box does not appear under the wait
        // cursor; ProgressRun's destructor hides the bar on the way out.
        QApplication::restoreOverrideCursor();
        ReportUncaught(m_prompt, e);
        return;
    }
    QApplication::restoreOverrideCursor();
    // Said, never silently changed: the file cannot tell text from bytes in a blob field.
    if (written.textAsBlobCount > 0) {
        QStringList told;
        // At most five values are named; when there are more, a closing line gives the total (7
        // values give five lines plus "共 7 个").
        for (size_t i = 0; i < written.textAsBlob.size() && i < 5; ++i)
            told.append(TextAsBlobText(written.textAsBlob[i]));
        if (written.textAsBlobCount > qint64(told.size()))
            told.append(U("……共 %1 个这样的值。").arg(written.textAsBlobCount));
        m_prompt.Show(U("提示"), told.join(u'\n'), PromptIcon::Warning, PromptButtons::Ok);
    }
}

void TableTransfer::ImportText()
{
    if (!m_table.Active() || m_table.Fields().empty() || !m_dialogs)
        return;
    // An order arranged for an earlier import does not carry over unseen: each import
    // starts from the table's own order, which the field-order dialog shows.
    m_fieldOrder.StartOrder(m_table.FieldNames());
    ImportDialog form(*m_dialogs, m_fieldOrder, &m_window);
    form.setWindowTitle(form.windowTitle() + U(" - 表 %1").arg(m_table.TableName()));
    form.SetLargeFileBytes(m_largeImportBytes);
    if (form.exec() != QDialog::Accepted)
        return;
    const SeparatorChoice choice = form.Separator();
    if (!OtherSeparatorUsable(choice, form.OtherSeparator()))
        return;
    const QChar separator = SeparatorCharacter(choice, form.OtherSeparator());
    // Without an order confirmed in the dialog, the import uses the table's own field order.
    if (!m_fieldOrder.OrderConfirmed())
        m_fieldOrder.SetFieldNames(m_table.FieldNames());
    // A non-empty LargeFile path means the dialog chose streaming for a file above
    // m_largeImportBytes, so the text path below is skipped.
    if (!form.LargeFile().isEmpty())
        return ImportLargeFile(form.LargeFile(), separator);
    const QString text = form.ImportedText();
    // Splitting an empty string would give one empty line; empty text gives no lines instead.
    const QStringList lines = text.isEmpty() ? QStringList() : text.split(u'\n');
    // The two extra steps are the one taken before the import and the one taken after it.
    ProgressRun progress(m_bar, int(lines.size()) + 2);
    progress.Advance(1);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::optional<ImportOutcome> outcome = RunImport(
        [&] {
            return ImportLines(m_table, lines, separator, m_fieldOrder.FieldNames(), m_prompt,
                               [&progress](int n) { progress.Advance(n); });
        },
        [] {});
    // Every empty return from RunImport has already restored the cursor and shown its own box; the
    // bar is hidden by progress's destructor.
    if (!outcome)
        return;
    progress.Advance(1);
    QApplication::restoreOverrideCursor();
    ShowImportedRows(outcome->lastRowId);
}

namespace {
QString ErrorText(const std::exception& e)
{
    // A TextError carries its message as a QString; any other exception's what() is read as UTF-8.
    if (const auto* text = dynamic_cast<const TextError*>(&e))
        return text->Message();
    return QString::fromUtf8(e.what());
}

qint64 RowsInTable(Connection& connection, const QString& table)
{
    Statement count(connection, QStringLiteral("SELECT count(*) FROM %1").arg(QuoteId(table)));
    // No result row counts as 0.
    return sqlite3_step(count.get()) == SQLITE_ROW ? sqlite3_column_int64(count.get(), 0) : 0;
}

qint64 LastRowId(Connection& connection, const QString& table)
{
    // Rows are appended: the newest has the largest rowid.
    Statement last(connection, QStringLiteral("SELECT max(rowid) FROM %1").arg(QuoteId(table)));
    // An empty table gives NULL for max(rowid), returned as -1, which ShowImportedRows treats as
    // no row.
    return sqlite3_step(last.get()) == SQLITE_ROW && sqlite3_column_type(last.get(), 0) != SQLITE_NULL
               ? sqlite3_column_int64(last.get(), 0)
               : -1;
}
} // namespace

std::optional<ImportOutcome> TableTransfer::RunImport(const std::function<ImportOutcome()>& run,
                                                      const std::function<void()>& stopProgress)
{
    // The import runs inside the window's own transaction: after a line that fails, the
    // designer decides whether the rows before it stay.
    try {
        // The guard and the history action live only for this try block, so both end whether the
        // import commits, rolls back or throws.
        const GuardedWrites guard(m_connection, m_backup.get());
        const ChangeHistory::Action record(&m_history, U("导入数据"));
        // The count taken before lets a failure report the rows this import added: 40 before and
        // 55 after offers 15 rows to keep.
        const qint64 before = RowsInTable(m_connection, m_table.TableName());
        // Unless Commit runs, leaving this block ends the transaction without keeping the rows, as
        // the closing comment says.
        Transaction tx(m_connection);
        try {
            ImportOutcome outcome = run();
            tx.Commit();
            return outcome;
        } catch (const ImportCancelled&) {
            throw;
        } catch (const ImportTextError&) {
            throw;
        } catch (const std::exception& e) {
            QApplication::restoreOverrideCursor();
            stopProgress();
            const qint64 imported = RowsInTable(m_connection, m_table.TableName()) - before;
            // With no rows added there is nothing to keep: only the error is shown, and the rows
            // are discarded.
            if (imported <= 0) {
                m_prompt.Show(U("错误"), U("导入没有完成：%1\n\n没有导入任何数据。").arg(ErrorText(e)),
                              PromptIcon::Error, PromptButtons::Ok);
            } else if (m_prompt.Show(U("导入"),
                                     U("导入没有完成：%1\n\n在此之前已导入 %2 行。保留这 %2 行吗？\n"
                                       "选择“否”撤销本次导入，数据表保持导入前的样子。")
                                         .arg(ErrorText(e))
                                         .arg(imported),
                                     PromptIcon::Warning, PromptButtons::YesNo) == PromptAnswer::Yes) {
                // The last rowid is read inside the transaction, before the commit, so the grid
                // can land on the last kept row; the empty return tells the caller the rows are
                // already shown.
                const qint64 last = LastRowId(m_connection, m_table.TableName());
                tx.Commit();
                ShowImportedRows(last);
                return std::nullopt;
            }
        }
    } catch (const ImportCancelled&) {
        QApplication::restoreOverrideCursor();
        stopProgress();
        // The transaction has unwound by now, so the model is read again to match the table as it
        // was before the import.
        m_model.Reload();
        m_prompt.Show(U("提示"), U("导入已取消，数据表没有任何改变。"), PromptIcon::Information, PromptButtons::Ok);
        return std::nullopt;
    } catch (const std::exception& e) {
        QApplication::restoreOverrideCursor();
        stopProgress();
        // With -1, errors from rereading the table stay silent, so this import error is the only
        // one reported.
        ShowImportedRows(-1);
        ReportUncaught(m_prompt, e);
        return std::nullopt;
    }
    // Rolled back.
    ShowImportedRows(-1);
    return std::nullopt;
}

void TableTransfer::ImportLargeFile(const QString& path, QChar separator)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ReportUncaught(m_prompt,
                       FileWriteError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString())));
        return;
    }
    // The dialog's range 0..1000 holds thousandths of the file's bytes read.
    QProgressDialog progress(U("正在导入 %1 …").arg(QFileInfo(path).fileName()), U("取消"), 0, 1000, &m_window);
    progress.setObjectName("ImportProgress");
    progress.setWindowTitle(U("导入"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    // With auto-reset and auto-close off, reaching the maximum does not close the dialog before
    // the import finishes.
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    progress.show();
    // Events are processed once so the dialog is painted before the import loop starts.
    QApplication::processEvents();
    // A size of at least 1 keeps the division below defined for an empty file.
    const qint64 size = std::max<qint64>(file.size(), 1);
    ImportLineReader reader(file);
    int sinceUpdate = 0;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::optional<ImportOutcome> outcome = RunImport(
        [&] {
            return ImportLineSource(
                m_table, [&reader](QString& line) { return reader.Next(line); }, reader.FromCodePage(), separator,
                m_fieldOrder.FieldNames(), m_prompt,
                [&](int) {
                    // The bar follows the bytes read; events are let in now and then, for Cancel.
                    if (++sinceUpdate < 2000)
                        return;
                    // Cancel is tested only when sinceUpdate is 0, right after this update has let
                    // events in, so once every 2000 lines.
                    sinceUpdate = 0;
                    // 5 MB read of a 20 MB file gives 5/20 × 1000 = 250.
                    progress.setValue(int(reader.BytesTaken() * 1000 / size));
                    QApplication::processEvents();
                },
                [&] { return sinceUpdate == 0 && progress.wasCanceled(); }, [&reader] { return reader.LineNumber(); });
        },
        [&progress] { progress.reset(); });
    if (!outcome)
        return;
    // The dialog is filled only after a normal end; on the other paths stopProgress has already
    // reset it.
    progress.setValue(1000);
    progress.close();
    QApplication::restoreOverrideCursor();
    ShowImportedRows(outcome->lastRowId);
}

void TableTransfer::ShowImportedRows(qint64 lastRowId)
{
    try {
        m_table.Refresh();
        m_table.MoveToRowId(lastRowId);
    } catch (const std::exception& e) {
        if (lastRowId >= 0) // after a failed import its own error is the one to show
            ReportUncaught(m_prompt, e);
    }
    m_model.Reload();
    // Without a current record (RecNo -1) there is no valid grid index, so the grid is left as it
    // is.
    if (lastRowId >= 0 && m_table.RecNo() >= 0) {
        const QModelIndex last = m_model.index(m_table.RecNo(), 0);
        m_grid.setCurrentIndex(last);
        m_grid.scrollTo(last); // also while the window is hidden
    }
}
