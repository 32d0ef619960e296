#pragma once
// The program's one instance of each window, made by the program body and freed by it after the
// settings store (so that no window reads settings while it goes).

class TBadBlksFrm;
class TForm1;
class TFormDiskInfo;
class TFormDiskViewer;
class TFormOfs;
class TFormProperties;
class TFormReport;
class TFormSMART;
class TFormSearch;
class TFormWipeReport;
class TLanguageForm;
class TProgressForm;
class TSplashForm;
class TViewerForm;

extern TForm1* Form1;
extern TProgressForm* ProgressForm;
extern TBadBlksFrm* BadBlksFrm;
extern TFormWipeReport* FormWipeReport;
extern TFormReport* FormReport;
extern TViewerForm* ViewerForm;
extern TFormSearch* FormSearch;
extern TFormOfs* FormOfs;
extern TFormDiskViewer* FormDiskViewer;
extern TFormDiskInfo* FormDiskInfo;
extern TFormProperties* FormProperties;
extern TFormSMART* FormSMART;
extern TSplashForm* SplashForm;
extern TLanguageForm* LanguageForm;
