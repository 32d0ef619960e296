// The engine's operations on a selection of found items: save, wipe (with its report), folder report
// and search by name. They run on the worker thread.
#include "engine/itemoperations.h"

#include <fnmatch.h>
#include <time.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "core/lang.h"
#include "core/printf.h"
#include "core/textreader.h"
#include "core/timestamps.h"
#include "core/unicodestream.h"
#include "core/utils.h"
#include "engine/recovery.h"
#include "engine/treewalk.h"
#include "storage/disks.h"

using enum TLogLevel;
using namespace TRecoveryOption;

// ---------------------------------------------------------------------------------------------------
// Helpers

TSearchResultsFolder::TSearchResultsFolder(const std::string& name, TVolume* volume)
    : TDummyVolumeItem(name, volume, true, "TSearchResultsFolder") {
  setOwnsChildren(false);
}

void TSearchResultsFolder::listItem(TVolumeItem* item) {
  children().PushBack(item);
  FSortType = 0;
}

void TSearchResultsFolder::forgetItemsBelow(const TVolumeItemList& list) {
  TManagedVector<TVolumeItem>& found = children();
  for (uint32_t i = found.Count(); i-- > 0;) {
    TVolumeItem* item = found.Get(i);
    for (TVolumeItem* selected : list) {
      if (item && selected && item != selected && item->isInParentChain(selected)) {
        found.RemoveAt(i);
        break;
      }
    }
  }
}

std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {
std::string LocalTimeText(time_t when, const char* format) {
  struct tm fields {};
  if (!localtime_r(&when, &fields)) return "";
  char text[64];
  return strftime(text, sizeof text, format, &fields) ? std::string(text) : std::string();
}

// A translated format filled with the arguments; a translation that does not fit them is shown as it is.
template <typename... Args>
std::string TrFmt(TRecovery* engine, const char* key, const Args&... args) {
  const std::string format = engine->getText(key);
  try {
    return Sprintf(format, args...);
  } catch (const std::exception&) {
    if (Logger) Logger->LogFmt(WARNING, "translation of %s does not fit its arguments", key);
    return format;
  }
}
}  // namespace

// The report is read by the user: in the language's form of a date where the language gives one.
std::string WipeDeletionDateText(time_t when) {
  const std::string format = HasTr("other_datetimeform") ? DateTimeDisplayFormat() : "%m/%d/%Y %H:%M:%S";
  return LocalTimeText(when, format.c_str());
}
std::string WipeReportDateText(time_t when) { return LocalTimeText(when, "%m-%d-%Y %H-%M-%S"); }

void WriteDiskWipeReport(TRecovery* engine, TWipeParams* p, TDisk* disk, int64_t written, bool wiped, bool cancelled,
                         time_t started) {
  if (!p->FReportStream || !disk) return;
  // The disk as a person finds it again: its name and the device or file it stands for.
  const std::string path = disk->GetDisplayPath();
  const std::string name = path.empty() ? disk->GetName() : disk->GetName() + ", " + path;
  TTextReaderWriter w(p->FReportStream, false);
  w.WriteLine(p->FReportHeader);
  w.WriteLine("");
  // A volume is named as one, with where it lies on its disk: the sectors outside it were not touched.
  TDisk* parent = disk->ParentDisk();
  if (!disk->GetIsPhysical() && parent && parent != disk) {
    const std::string parentPath = parent->GetDisplayPath();
    const std::string parentName = parentPath.empty() ? parent->GetName() : parent->GetName() + ", " + parentPath;
    w.WriteLine(TrFmt(engine, "wipe_volume", name));
    w.WriteLine(TrFmt(engine, "wipe_volumerange", disk->ParentBaseBlock, disk->ParentBaseBlock + disk->GetBlockCount() - 1,
                      disk->GetBlockSize(), parentName));
  } else {
    w.WriteLine(TrFmt(engine, "wipe_disk", name));
  }
  w.WriteLine(TrFmt(engine, "wipe_deletiondate", WipeDeletionDateText(started)));
  w.WriteLine("");
  // A disk is always overwritten with zeros, whatever the method chosen for files.
  w.WriteLine(TrFmt(engine, "wipe_method", engine->getText("wipe_methodzerowrite")));
  w.WriteLine("");
  w.WriteLine("");
  // The disk is named in the lines above: its entry gives what was overwritten and how it ended.
  w.WriteLine(TrFmt(engine, "wipe_diskentry", written, disk->GetSize(), engine->getText(wiped ? "wiped" : "wipeerror")));
  w.WriteLine("");
  if (cancelled) w.WriteLine(engine->getText("reportcancel"));
  w.WriteLine("");
  w.WriteLine(TrFmt(engine, "wipe_totalbytesprocessed", written));
  w.WriteLine("");
  w.WriteLine(p->FReportFooter);
}

// ---------------------------------------------------------------------------------------------------
// Save

void TRecovery::doSave(TVolumeItemList& list) {
  LogFmt(INFO, "doSave %d selected item(s) to %s", list.Count(), FSavePath);
  FOverwriteAnswer = 0;
  // A name typed for the one item saved holds for this save only.
  const std::string saveAsName = std::exchange(FSaveAsName, std::string());
  fireProgressEvent(-1.0, false);

  // The folder chosen instead of one without room for the selection, told in the finished message.
  std::string movedTo;
  if (hasOption(useOverallSize)) {
    cancelOperation = false;
    FSizeParams->Reset();
    {
      TCountingForSaveScope counting;
      list.calcOverAllSize(FSizeParams.get());
    }
    if (FSizeParams->cancelOperation) return;
    int64_t total = 0, freeBytes = 0;
    DiskFreeUNC(FSavePath, total, freeBytes);
    freeBytes = saveFolderFreeBytes(FSavePath);
    LogFmt(INFO, "overallSize = %d MB; overAllCount=%d files; freeSpace=%d MB; totalSpace=%d MB; CheckDiskFullOnSave=%d",
           FSizeParams->overallSize >> 20, FSizeParams->overAllCount, freeBytes >> 20, total >> 20,
           hasOption(CheckDiskFullOnSave) ? 1 : 0);
    if (hasOption(CheckDiskFullOnSave) && freeBytes < FSizeParams->overallSize) {
      LogFmt(ERROR, "no enough disk space for saving files (freespace=%d, overAllSize=%d)!", freeBytes,
             FSizeParams->overallSize);
      // Asked as a file that does not fit is asked: another folder (FSavePath then names it), go on
      // anyway, or stop, which the finished message tells with the figures.
      const std::string folder = FSavePath;
      FAskingBeforeSave = true;
      const int32_t answer = fireRecoveryDiskFull(FSizeParams->overallSize, freeBytes, folder);
      FAskingBeforeSave = false;
      if (answer != DiskFullRetry && answer != DiskFullSkip) {
        FSaveParams->Reset();
        FSaveParams->FBaseTargetFolder = folder;
        FSaveParams->FFirstFolder = folder;
        FSaveParams->FNoRoomNeeded = FSizeParams->overallSize;
        FSaveParams->FNoRoomFree = freeBytes;
        FItemsProcessed = 0;
        FBytesProcessed = 0;
        return;
      }
      LogFmt(INFO, "saving goes on into %s", FSavePath);
      if (FSavePath != folder) movedTo = FSavePath;
    }
  } else {
    // Without a count of this selection, totals left by an earlier count would give false percentages.
    FSizeParams->Reset();
  }

  FSaveParams->Reset();
  FSaveParams->FBaseTargetFolder = FSavePath;
  FSaveParams->FFirstFolder = FSavePath;
  if (!movedTo.empty()) FSaveParams->noteMovedTo(movedTo);
  FSaveParams->FOptions = FOptions;
  FSaveParams->FFiles = FSaveFiles;
  FSaveParams->FFilesToSave = hasOption(useOverallSize) ? FSizeParams->overAllCount : -1;
  if (list.Count() == 1 && !saveAsName.empty()) {
    FSaveParams->FSaveAsItem = list.Get(0);
    FSaveParams->FSaveAsName = saveAsName;
  }
  FSaveParams->OnProgress = [this](TVolumeItem* i, TGeneralParams* p) { onProgress(i, p); };
  FSaveParams->OnCheckCancel = [this](TVolumeItem* i, TGeneralParams* p) { return onCheckCancel(i, p); };
  FSaveParams->OnItemBegin = [this](TVolumeItem* i, TGeneralParams* p) { onItemBegin(i, p); };
  FSaveParams->OnItemDone = [this](TVolumeItem* i, TGeneralParams* p) { onItemDone(i, p); };
  FSaveParams->OnConfirmOverwrite = [this](TVolumeItem* i, TSaveParams* p) { return onConfirmOverwrite(i, p); };
  FSaveParams->OnDiskFull = [this](TVolumeItem* i, TSaveParams* p) { return onDiskFull(i, p); };
  cancelOperation = false;
  FOperationWatch.Start();

  list.saveItems(FSaveParams.get());

  FItemsProcessed = FSaveParams->FItemsProcessed;
  FBytesProcessed = FSaveParams->TotalBytesProcessed;
  LogFmt(INFO, "saving done: cancelOperation=%d", FSaveParams->cancelOperation ? 1 : 0);
}

// ---------------------------------------------------------------------------------------------------
// Wipe and its report

namespace {
void WriteWipeItemLine(TRecovery* engine, TWipeParams* p) {
  TVolumeItem* item = p->FCurrentItem;
  if (!p->FReportWriter || !item) return;
  const uint32_t time = item->getModifiedTime();
  const std::string date = time ? DateTimeToDisplayStr(time) : engine->getText("notAvailable");
  // A file's line gives the bytes its wipe wrote, not its size.
  const int64_t written = p->FItemBytesWritten >= 0 ? p->FItemBytesWritten : item->getSize();
  p->FItemBytesWritten = -1;
  std::string status = engine->getText(p->FResult == TWipeResult::WipeOk ? "wiped" : "wipeerror");
  if (p->FResult == TWipeResult::WipedInPart)
    status = TrFmt(engine, "wipe_inpart", std::to_string(written), std::to_string(item->getSize()));
  if (item->isContainer())
    p->FReportWriter->WriteLine(TrFmt(engine, "wipe_folderentry", p->FCurrentItemText, date, status));
  else
    p->FReportWriter->WriteLine(TrFmt(engine, "wipe_fileentry", p->FCurrentItemText, written, date, status));
}

void WriteWipeReportHead(TRecovery* engine, TWipeParams* p, const std::string& volumeName) {
  TTextReaderWriter* w = p->FReportWriter;
  if (p->FWipeMethod < 0 || p->FWipeMethod > 2) p->FWipeMethod = 2;
  static const char* const methodKeys[] = {"wipe_methodzerowrite", "wipe_methodrandomnumbers", "wipe_methodtogglebits"};
  w->WriteLine(p->FReportHeader);
  w->WriteLine("");
  w->WriteLine(TrFmt(engine, "wipe_volume", volumeName));
  w->WriteLine(TrFmt(engine, "wipe_deletiondate", WipeDeletionDateText(::time(nullptr))));
  w->WriteLine("");
  w->WriteLine(TrFmt(engine, "wipe_method", engine->getText(methodKeys[p->FWipeMethod])));
  w->WriteLine("");
  w->WriteLine("");
}

void WriteWipeReportTail(TRecovery* engine, TWipeParams* p) {
  TTextReaderWriter* w = p->FReportWriter;
  w->WriteLine("");
  if (p->cancelOperation) w->WriteLine(engine->getText("reportcancel"));
  w->WriteLine("");
  w->WriteLine(TrFmt(engine, "wipe_totalbytesprocessed", p->TotalBytesProcessed));
  w->WriteLine(TrFmt(engine, "wipe_totalitemsprocessed", p->FItemsProcessed));
  w->WriteLine("");
  w->WriteLine(engine->getText("wipe_deleteditems"));
  w->WriteLine(TrFmt(engine, "wipe_files", p->FFilesWiped));
  w->WriteLine(TrFmt(engine, "wipe_folders", p->FFoldersWiped));
  w->WriteLine("");
  w->WriteLine(engine->getText("wipe_skippedAndErrorItems"));
  w->WriteLine(TrFmt(engine, "wipe_files", p->FFilesError));
  w->WriteLine(TrFmt(engine, "wipe_folders", p->FFoldersError));
  w->WriteLine("");
  w->WriteLine(p->FReportFooter);
}
}  // namespace

void TRecovery::doWipe(TVolumeItemList& list) {
  Log(DEBUG, "doWipe");
  cancelOperation = false;
  if (!FAnalyseVolume) return;

  TWipeParams* p = FWipeParams.get();
  p->Reset();
  p->OnProgress = [this](TVolumeItem* i, TGeneralParams* gp) { onProgress(i, gp); };
  p->OnItemDone = [this](TVolumeItem* i, TGeneralParams* gp) {
    onItemDone(i, gp);
    WriteWipeItemLine(this, static_cast<TWipeParams*>(gp));
  };
  p->OnCheckCancel = [this](TVolumeItem* i, TGeneralParams* gp) { return onCheckCancel(i, gp); };
  p->FOptions = FOptions;
  p->FillWipeBuffer();

  fireProgressEvent(-1.0, false);
  cancelOperation = false;
  FSizeParams->Reset();
  list.calcOverAllSize(FSizeParams.get());
  if (FSizeParams->cancelOperation) return;
  LogFmt(DEBUG, "overallsize = %d bytes / %d MB; overAllCount=%d files", FSizeParams->overallSize,
         FSizeParams->overallSize >> 20, FSizeParams->overAllCount);

  // The writer lives only while this wipe runs; the stream is the caller's.
  std::unique_ptr<TTextReaderWriter> writer;
  struct TWriterReset {
    TWipeParams* P;
    ~TWriterReset() { P->FReportWriter = nullptr; }
  } writerReset{p};
  if (p->FWriteReport && p->FReportStream) {
    p->FReportDate = WipeReportDateText(::time(nullptr));
    writer = std::make_unique<TTextReaderWriter>(p->FReportStream, false);
    p->FReportWriter = writer.get();
    WriteWipeReportHead(this, p, FAnalyseVolume->FName);
  }

  // The results folder must not keep pointers to items the wipe frees.
  if (auto* results = dynamic_cast<TSearchResultsFolder*>(FSearchResults)) results->forgetItemsBelow(list);
  list.wipeItems(p);
  FindWipedNamesLeft(this, p);

  if (TDisk* disk = FAnalyseVolume->getDisk()) {
    Log(INFO, "AnalyseVolume.Disk.finishWriteOperation - remounting OS volume");
    disk->finishWriteOperation();
  }
  if (writer) WriteWipeReportTail(this, p);
  FItemsProcessed = p->FItemsProcessed;
  FBytesProcessed = p->TotalBytesProcessed;
}

// ---------------------------------------------------------------------------------------------------
// Folder report

namespace {
struct TReportForm {
  bool Html;
  const char* LineEnd() const { return Html ? "<br>" : "\r\n"; }
  std::string Text(const std::string& s) const { return Html ? HtmlEscape(s) : s; }
};

std::string ReportRow(const TReportForm& form, const std::string& name, const std::string& size, const std::string& type,
                      const std::string& date, int64_t id) {
  if (form.Html)
    return Sprintf(
        "<tr> <td><small>%s</small></td><td><small>%s</small></td><td><small>%s</small></td><td><small>%s</small></td>"
        "<td><small>%d</small></td> </tr>",
        HtmlEscape(name), HtmlEscape(size), HtmlEscape(type), HtmlEscape(date), id);
  return Sprintf("%-40s,  %-10s,  %-10s,  %-14s,  %-8s", name, size, type, date, std::to_string(id)) + "\r\n";
}

// A file's kind as the report names it: the window's word for it, else its mime type, else "File".
std::string KindText(TRecovery* engine, TVolumeItem* item) {
  std::string kind = engine->FItemKindText ? engine->FItemKindText(item) : std::string();
  if (kind.empty()) kind = item->mimeType();
  return kind.empty() ? engine->getText("File") : kind;
}

std::string FileRow(TRecovery* engine, const TReportForm& form, TVolumeItem* item) {
  const uint32_t time = item->getModifiedTime();
  const std::string date = time ? DateTimeToDisplayStr(time) : engine->getText("NotAvailable");
  // Sizes in the form the window shows them (the language's decimal sign).
  return ReportRow(form, item->getName(), FormatSizeShown(static_cast<uint64_t>(std::max<int64_t>(item->getSize(), 0))),
                   KindText(engine, item), date, item->getID());
}

std::string FolderHead(TRecovery* engine, const TReportForm& form, TVolumeItem* folder) {
  const std::string heading = TrFmt(engine, "ContentOfFolder", folder->getName());
  const std::string n = engine->getText("Name"), s = engine->getText("Size"), t = engine->getText("Type"),
                    d = engine->getText("DateModified"), i = engine->getText("ID");
  if (form.Html)
    return "<tr><td><b>" + HtmlEscape(heading) + "</b></td></tr>" +
           Sprintf("<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>", HtmlEscape(n),
                   HtmlEscape(s), HtmlEscape(t), HtmlEscape(d), HtmlEscape(i));
  return "\r\n" + heading + "\r\n" + Sprintf("%-40s,  %-10s,  %-10s,  %-14s,  %-8s", n, s, t, d, i) + "\r\n";
}

void ReportProgressStep(TRecovery* engine) {
  if (engine->cancelOperation) return;
  const double percent = engine->FReportProgressTotal != 0
                             ? static_cast<double>(engine->FItemsProcessed) * 100.0 / engine->FReportProgressTotal
                             : -1.0;
  engine->cancelOperation = !engine->fireProgressEvent(percent, false);
}

// Writes the report of the items it walks: each folder under its heading, its files first, then its folders,
// each place on the disk once.
class TReportWalk : public TTreeVisitor {
public:
  TReportWalk(TRecovery* engine, const TReportForm& form) : FEngine(engine), FForm(form), FWalk(*this, Options()) {}
  // Appends the report of one item; false when cancelled or on an exception.
  bool report(TVolumeItem* item, std::string& out) {
    FOut = &out;
    try {
      return FWalk.walk(item, 0);
    } catch (const std::exception& e) {
      FEngine->incFatalErrorCounter();
      FEngine->LogCaught(e);
      return false;
    }
  }

private:
  static TTreeWalk::TOptions Options() {
    TTreeWalk::TOptions options;
    options.MaxUnplacedDepth = MaxWalkDepth - 1;
    return options;
  }
  bool cancelled() override { return FEngine->cancelOperation; }
  TAnswer visit(TVolumeItem* item, int32_t, int32_t index) override {
    // A folder's files are written with its heading.
    if (index < 0 && !item->isContainer()) *FOut += FileRow(FEngine, FForm, item);
    return TAnswer::Go;
  }
  void enter(TVolumeItem* folder, int32_t) override {
    *FOut += FolderHead(FEngine, FForm, folder);
    const uint32_t count = folder->getChildCount(true);
    bool progressFolder = false;
    if (FEngine->FReportProgressTotal == 0) {
      FEngine->FItemsProcessed = 0;
      FEngine->FReportProgressTotal = count;
      if (count < 2)
        FEngine->FReportProgressTotal = 0;
      else
        progressFolder = true;
    }
    FProgressFolders.push_back(progressFolder);
    for (uint32_t i = 0; i < folder->getChildCount(true); ++i) {
      TVolumeItem* child = folder->getChild(i, true);
      if (!child || child->isContainer()) continue;
      *FOut += FileRow(FEngine, FForm, child);
      if (progressFolder) ++FEngine->FItemsProcessed;
      ReportProgressStep(FEngine);
      if (FEngine->cancelOperation) {
        FWalk.stop();
        return;
      }
    }
    *FOut += FForm.Html ? "<tr><td></td><td></td><td></td><td></td><td></td></tr>" : "\r\n";
  }
  void leave(TVolumeItem*, int32_t) override { FProgressFolders.pop_back(); }
  void after(TVolumeItem* item, int32_t depth, int32_t index) override {
    if (index < 0 || !item->isContainer() || FWalk.ending(depth - 1)) return;
    if (FProgressFolders.back()) ++FEngine->FItemsProcessed;
    ReportProgressStep(FEngine);
    if (FEngine->cancelOperation) FWalk.stop();
  }
  void notEntered(TVolumeItem* folder, TNotEntered why, TVolumeItem* other, int32_t depth) override {
    if (why == TNotEntered::TooDeep) {
      FEngine->LogFmt(ERROR, "folder report: depth %d reached at %s; deeper folders are left out", depth,
                      folder->getName());
      return;
    }
    // Its heading, and why nothing is listed under it.
    const std::string at = other ? PathInVolume(other) : folder->pointsBackAt();
    *FOut += FolderHead(FEngine, FForm, folder) + FForm.Text(TrFmt(FEngine, "FolderPointsBack", at)) + FForm.LineEnd();
  }

  TRecovery* FEngine;
  const TReportForm& FForm;
  TTreeWalk FWalk;
  std::string* FOut = nullptr;
  std::vector<bool> FProgressFolders;
};
}  // namespace

namespace {
// The title and footer may span lines: each line is escaped and the line ends become breaks.
std::string HtmlLines(const std::string& text) {
  std::string out, line;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      out += HtmlEscape(line) + "<br>";
      line.clear();
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line.push_back(text[i]);
    }
  }
  return out + HtmlEscape(line);
}
}  // namespace

void TRecovery::doCreateFolderReport(TVolumeItemList& list, TTextReaderWriter* writer, const std::string& title,
                                     const std::string& footer, bool html) {
  Log(DEBUG, "doCreateFolderReport");
  fireRecoveryInfoMsg(getText("creatingreport"), 1);
  if (!writer || writer->FError) {
    Log(ERROR, "RW creation error flag set!");
    return;
  }
  const TReportForm form{html};
  try {
    if (html)
      writer->Write(
          "<html><head><meta http-equiv=\"Content-type\" content=\"text/html;charset=UTF-8\" /></head><body><h3>" +
          HtmlLines(title) + "</h3><small><table border='0'>" + form.LineEnd());
    else
      writer->Write(title + form.LineEnd());
    FReportProgressTotal = 0;
    cancelOperation = false;
    // Files listed themselves (rows chosen in the table) stand under a heading of their folder with the
    // column titles, as a folder's files do.
    TVolumeItem* headedFolder = nullptr;
    // One walk for the whole list: a place on the disk is reported once.
    TReportWalk report(this, form);
    for (TVolumeItem* item : list) {
      if (cancelOperation) break;
      if (!item) continue;
      std::string text;
      if (!item->isContainer() && item->getParent() != headedFolder) {
        headedFolder = item->getParent();
        if (headedFolder) text += FolderHead(this, form, headedFolder);
      }
      if (item->isContainer()) headedFolder = nullptr;
      cancelOperation = !report.report(item, text);
      writer->Write(text);
      if (cancelOperation) {
        if (Logger) Logger->Log(DEBUG, "canceled during saving report list");
        break;
      }
    }
    const std::string cancelLine = cancelOperation ? form.Text(getText("reportcancel")) : std::string();
    if (html)
      writer->Write("</table></small><br><small>" + cancelLine + form.LineEnd() + HtmlLines(footer) + form.LineEnd() +
                    "</small></body></html>");
    else
      writer->Write("\r\n" + cancelLine + form.LineEnd() + footer + form.LineEnd());
    fireRecoveryInfoMsg(getText("done"), 1);
  } catch (const std::exception& e) {
    incFatalErrorCounter();
    LogCaught(e);
  }
}

// ---------------------------------------------------------------------------------------------------
// Search

void TRecovery::doSearchItems(const std::string& pattern) {
  LogFmt(INFO, "doSearchItems - searchItems name: %s", pattern);
  LogFmt(INFO, "searchItems start: %s", FRootItem ? FRootItem->getName() : std::string());
  FSearchPattern = pattern;
  if (!FRootItem) {
    Log(ERROR, "doSearchItems: no result tree");
    return;
  }
  // Children loaded here stay: the results folder must not be the only child the walk sees.
  ListFolder(FRootItem);

  const std::string name = getText("SearchResults");
  TSearchResultsFolder* results = nullptr;
  for (uint32_t i = 0; i < FRootItem->getChildCount(true) && !results; ++i) {
    TVolumeItem* child = FRootItem->getChild(i, true);
    if (child && child->getName() == name) results = dynamic_cast<TSearchResultsFolder*>(child);
  }
  if (!results) {
    results = new TSearchResultsFolder(name, FRootItem->getVolume());
    if (!FRootItem->addChild(results)) {
      delete results;
      return;
    }
  }
  // Forgotten, not freed: the items belong to their own folders.
  results->clearChildren();
  FSearchResults = results;

  FOperationWatch.Start();
  if (!pattern.empty()) {
    bool changed = false;
    FRootItem->walkChildren([this](TVolumeItem* item, bool& stop, bool& ch) { onSearchItem(item, stop, ch); }, true,
                            true, 0, changed);
  }
  Log(INFO, "searchItems done");
}

void TRecovery::onSearchItem(TVolumeItem* item, bool& stop, bool& changed) {
  // A cancel is heard at the next item, not at the next report.
  if (item == FSearchResults || cancelHeard()) {
    stop = true;
    return;
  }
  // ASCII folding only, on texts cut to 255 bytes.
  const std::string name = FoldNameAscii(item->getName().substr(0, 255));
  const std::string pattern = FoldNameAscii(FSearchPattern.substr(0, 255));
  bool match;
  if (hasOption(fuzzySearch)) {
    const int32_t allowed = std::min(2, static_cast<int32_t>(std::nearbyint(pattern.size() * 0.3)));
    match = FuzzyCompare(pattern, name) <= allowed;
  } else if (pattern.find_first_of("*?") != std::string::npos) {
    // A pattern with wildcards ("*.jpg") is matched against the whole name, as the file dialogs do.
    match = fnmatch(pattern.c_str(), name.c_str(), FNM_NOESCAPE) == 0;
  } else {
    match = name.find(pattern) != std::string::npos;
  }
  if (match) {
    if (auto* results = dynamic_cast<TSearchResultsFolder*>(FSearchResults)) results->listItem(item);
    changed = true;
  }
  FOperationWatch.Stop();
  // While the engine goes down the walk must hear its cancel at once, not at the next 2-second report.
  if (FOperationWatch.ElapsedSeconds() >= 2 || FShuttingDown.load()) {
    fireItemChanged(FSearchResults);
    stop = !fireProgressEvent(-1.0, false);
    FOperationWatch.Start();
  }
}
