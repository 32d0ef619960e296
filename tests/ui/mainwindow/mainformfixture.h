#pragma once
// A main window made the way the program body makes it (settings from a program folder, the progress
// window, readers registered), on the fake platform so that the test moves its clock.

#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "readers/registerreaders.h"
#include "core/config.h"
#include "core/environment.h"
#include "tests/support/run_capture.h"
#include "tests/ui/mainwindow/programfolder.h"
#include "tests/ui/support/fakeplatform.h"
#include "ui/mainwindow/forms.h"
#include "ui/mainwindow/mainform.h"
#include "ui/views/progressform.h"

class TTestForm : public TForm1 {
public:
  int Refreshes = 0;
  int DeviceRefreshes = 0;
  // A device's refresh finds the disks the list shows.
  bool SameDevices = false;
  bool ActionrefreshdiskTreeExecute(TDiskRefreshCause cause) override {
    ++Refreshes;
    if (cause == TDiskRefreshCause::DeviceChange) {
      ++DeviceRefreshes;
      fDevicesUnchanged = SameDevices;
    }
    return true;
  }
};

class MainFormTest : public UiTest {
protected:
  using TChanges = std::vector<std::tuple<std::string, std::string, std::string>>;
  void Start(const TChanges& changes = {}) {
    Folder = std::make_unique<TProgramFolder>(changes);
    InitGlobalOSVars(false);
    InitConfig();
    static std::once_flag registered;
    std::call_once(registered, [] { RegisterAllReaders(); });
    ProgressForm = new TProgressForm(nullptr);
    Form = std::make_unique<TTestForm>();
    Form1 = Form.get();
    Form->FormCreate();
    ProgressForm->SetMainForm(Form.get());
  }
  void TearDown() override {
    Form.reset();
    Form1 = nullptr;
    delete ProgressForm;
    ProgressForm = nullptr;
    if (Config) FreeConfig();
    Folder.reset();
    UiTest::TearDown();
  }
  // A FAT image made with the tools: files copied in, the named ones deleted again.
  std::string FatImage(const std::string& name, int sizeKiB, const std::vector<std::string>& files,
                       const std::vector<std::string>& deleted) {
    const std::string img = Folder->Dir.Path + "/" + name;
    const std::string src = Folder->Dir.Path + "/src-" + name;
    std::filesystem::create_directories(src);
    int code = -1;
    RunCapture({"mkfs.vfat", "-C", img, std::to_string(sizeKiB)}, &code);
    if (code != 0) return "";
    std::vector<std::string> copy = {"mcopy", "-i", img};
    for (const auto& f : files) {
      std::ofstream(src + "/" + f) << "contents of " << f << std::string(700, 'x');
      copy.push_back(src + "/" + f);
    }
    copy.push_back("::/");
    if (!files.empty()) RunCapture(copy, &code);
    if (code != 0) return "";
    if (!deleted.empty()) {
      std::vector<std::string> del = {"mdel", "-i", img};
      for (const auto& f : deleted) del.push_back("::/" + f);
      RunCapture(del, &code);
      if (code != 0) return "";
    }
    return img;
  }
  TFakePlatformScope Platform;
  std::unique_ptr<TProgramFolder> Folder;
  std::unique_ptr<TTestForm> Form;
};
