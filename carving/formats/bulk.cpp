// The bulk signatures: many types known only by a leading signature, run to the next detection.
// Not carved yet: the types of the built-in table are registered so that type ids and filters are
// complete; it registers no signature and detects nothing.

#include <string>

#include "carving/formats/format.h"

namespace {
// The built-in entries by entry number: 181 of one signature, then 18 of two (from 181 on).
struct TBulkEntry {
  const char* Mime;
  const char* Extension;
};

const TBulkEntry kBulkEntries[] = {
    {"image/eps", "eps"},  // 0
    {"image/eps", "eps"},  // 1
    {"image/x-psp", "psp"},  // 2
    {"image/wmf", "wmf"},  // 3
    {"image/x-img", "img"},  // 4
    {"document/pdf", "pdf"},  // 5
    {"document/xml", "xml"},  // 6
    {"document/html", "html"},  // 7
    {"audio/dss", "dss"},  // 8
    {"audio/x-au", "au"},  // 9
    {"audio/x-voc", "voc"},  // 10
    {"audio/x-msv", "msv"},  // 11
    {"audio/mid", "mid"},  // 12
    {"audio/x-amr", "amr"},  // 13
    {"text/html", "htm"},  // 14
    {"text/html", "htm"},  // 15
    {"application/x-zip-compressed", "zip"},  // 16
    {"application/x-zoo", "zoo"},  // 17
    {"application/x-tar", "tar"},  // 18
    {"application/x-tar.z", "tar.z"},  // 19
    {"application/msword", "doc"},  // 20
    {"application/msword", "doc"},  // 21
    {"application/msword", "doc"},  // 22
    {"application/msword", "doc"},  // 23
    {"application/msword", "doc"},  // 24
    {"application/x-msexcel", "xls"},  // 25
    {"application/x-msexcel", "xls"},  // 26
    {"application/x-msexcel", "xls"},  // 27
    {"application/x-msexcel", "xls"},  // 28
    {"application/x-msexcel", "xls"},  // 29
    {"application/x-mspowerpoint", "ppt"},  // 30
    {"application/x-mspowerpoint", "ppt"},  // 31
    {"application/x-mspowerpoint", "ppt"},  // 32
    {"application/x-mspowerpoint", "ppt"},  // 33
    {"application/x-wri", "wri"},  // 34
    {"application/x-wri", "wri"},  // 35
    {"application/x-pif", "pif"},  // 36
    {"application/x-scd", "scd"},  // 37
    {"application/x-ldb", "ldb"},  // 38
    {"application/x-ldb", "ldb"},  // 39
    {"application/x-idf", "idf"},  // 40
    {"application/x-ttf", "ttf"},  // 41
    {"application/x-icw", "icw"},  // 42
    {"application/x-icw", "icw"},  // 43
    {"application/x-fmt", "fmt"},  // 44
    {"application/x-mdb", "mdb"},  // 45
    {"application/x-edb", "edb"},  // 46
    {"application/x-dll", "dll"},  // 47
    {"application/x-dll", "dll"},  // 48
    {"application/x-lib", "lib"},  // 49
    {"application/x-aw", "aw"},  // 50
    {"application/x-icw", "icw"},  // 51
    {"application/x-icw", "icw"},  // 52
    {"application/x-cnt", "cnt"},  // 53
    {"application/x-hlp", "hlp"},  // 54
    {"application/x-adm", "adm"},  // 55
    {"application/x-cabinet", "cab"},  // 56
    {"application/x-chm", "chm"},  // 57
    {"application/x-oe-mbx", "mbx"},  // 58
    {"application/x-oe-idx", "idx"},  // 59
    {"application/x-lnk", "lnk"},  // 60
    {"application/x-cabinet", "cab"},  // 61
    {"application/x-tlb", "tlb"},  // 62
    {"application/x-ffx", "ffx"},  // 63
    {"application/x-pdb", "pdb"},  // 64
    {"application/x-ilk", "ilk"},  // 65
    {"application/x-grp", "grp"},  // 66
    {"application/x-reg", "reg"},  // 67
    {"application/x-scc", "scc"},  // 68
    {"application/x-mif", "mif"},  // 69
    {"application/x-mpd", "mpd"},  // 70
    {"application/x-mif", "mif"},  // 71
    {"application/x-fts", "fts"},  // 72
    {"application/x-vsd", "vsd"},  // 73
    {"application/x-bdr", "bdr"},  // 74
    {"application/x-url", "url"},  // 75
    {"application/x-ecf", "ecf"},  // 76
    {"application/x-url", "url"},  // 77
    {"application/x-dsn", "dsn"},  // 78
    {"application/x-dun", "dun"},  // 79
    {"application/x-isu", "isu"},  // 80
    {"application/x-dat", "dat"},  // 81
    {"application/x-fts", "fts"},  // 82
    {"application/x-pwd", "pwd"},  // 83
    {"application/x-pwl", "pwl"},  // 84
    {"application/x-ind", "ind"},  // 85
    {"application/x-cpi", "cpi"},  // 86
    {"application/msentourage", ""},  // 87
    {"application/msentourage", ""},  // 88
    {"application/x-mbd", "mbd"},  // 89
    {"application/x-mbw", "mbw"},  // 90
    {"application/x-fh3", "fh3"},  // 91
    {"application/x-fh8", "fh8"},  // 92
    {"application/x-fh9", "fh9"},  // 93
    {"application/x-cgg", "cgg"},  // 94
    {"application/x-cgt", "cgt"},  // 95
    {"application/x-sfw", "sfw"},  // 96
    {"application/x-pwp", "pwp"},  // 97
    {"application/x-tlx", "tlx"},  // 98
    {"application/x-clx", "clx"},  // 99
    {"application/x-qda", "qda"},  // 100
    {"application/x-pie", "pie"},  // 101
    {"application/x-cvi", "cvi"},  // 102
    {"application/x-skr", "skr"},  // 103
    {"application/x-pkr", "pkr"},  // 104
    {"application/x-icm", "icm"},  // 105
    {"application/x-pt", "pt"},  // 106
    {"application/x-cv5", "cv5"},  // 107
    {"application/x-qbw", "qbw"},  // 108
    {"application/x-qxd", "qxd"},  // 109
    {"application/x-drw", "drw"},  // 110
    {"application/x-ebx", "ebx"},  // 111
    {"application/x-anm", "anm"},  // 112
    {"application/x-bqy", "bqy"},  // 113
    {"application/x-p3c", "p3c"},  // 114
    {"application/x-mcd", "mcd"},  // 115
    {"application/x-nlm", "nlm"},  // 116
    {"application/x-otp", "otp"},  // 117
    {"application/x-btr", "btr"},  // 118
    {"application/x-cgd", "cgd"},  // 119
    {"application/x-pbd", "pbd"},  // 120
    {"application/x-pp5", "pp5"},  // 121
    {"application/x-spa", "spa"},  // 122
    {"application/x-upi", "upi"},  // 123
    {"application/x-dca", "dca"},  // 124
    {"application/x-hlb", "hlb"},  // 125
    {"application/x-class", "class"},  // 126
    {"application/x-toc", "toc"},  // 127
    {"application/x-toc", "toc"},  // 128
    {"application/x-mbx", "mbx"},  // 129
    {"application/x-wk4", "wk4"},  // 130
    {"application/x-123", "123"},  // 131
    {"application/x-12m", "12m"},  // 132
    {"application/x-scm", "scm"},  // 133
    {"application/x-sam", "sam"},  // 134
    {"application/x-lwp", "lwp"},  // 135
    {"application/x-prz", "prz"},  // 136
    {"application/x-pre", "pre"},  // 137
    {"application/x-ntf", "ntf"},  // 138
    {"application/x-nsf", "nsf"},  // 139
    {"application/x-smi", "smi"},  // 140
    {"application/x-apd", "apd"},  // 141
    {"application/x-pic", "pic"},  // 142
    {"application/x-pic", "pic"},  // 143
    {"application/x-3dm", "3dm"},  // 144
    {"application/x-hqx", "hqx"},  // 145
    {"application/x-mac", "mac"},  // 146
    {"application/x-68k", "68k"},  // 147
    {"application/x-ppc", "ppc"},  // 148
    {"application/x-sit", "sit"},  // 149
    {"application/x-sit", "sit"},  // 150
    {"application/x-cwl", "cwl"},  // 151
    {"application/x-pfb", "pfb"},  // 152
    {"application/x-ppd", "ppd"},  // 153
    {"application/x-ppd", "ppd"},  // 154
    {"application/x-boo", "boo"},  // 155
    {"application/x-mif", "mif"},  // 156
    {"application/x-mif", "mif"},  // 157
    {"application/x-fm", "fm"},  // 158
    {"application/x-fm", "fm"},  // 159
    {"application/x-afm", "afm"},  // 160
    {"application/x-cdd", "cdd"},  // 161
    {"application/x-usr", "usr"},  // 162
    {"application/x-crv", "crv"},  // 163
    {"application/x-tex", "tex"},  // 164
    {"application/x-pat", "pat"},  // 165
    {"application/x-cdr", "cdr"},  // 166
    {"application/x-dxf", "dxf"},  // 167
    {"application/x-dxf", "dxf"},  // 168
    {"application/x-ccp", "ccp"},  // 169
    {"application/x-sld", "sld"},  // 170
    {"application/x-slb", "slb"},  // 171
    {"application/x-shx", "shx"},  // 172
    {"application/x-dat", "dat"},  // 173
    {"application/x-pdb", "pdb"},  // 174
    {"application/x-mg-pdb", "pdb"},  // 175
    {"application/x-pdb", "pdb"},  // 176
    {"application/x-prc", "prc"},  // 177
    {"application/x-prc", "prc"},  // 178
    {"application/x-prc", "prc"},  // 179
    {"application/x-prc", "prc"},  // 180
    {"application/x-pqa", "pqa"},  // 181
    {"application/x-frx", "frx"},  // 182
    {"application/x-frt", "frt"},  // 183
    {"application/x-frt", "frt"},  // 184
    {"application/x-flc", "flc"},  // 185
    {"application/x-flc", "flc"},  // 186
    {"application/x-cur", "cur"},  // 187
    {"application/x-wk-", "wk-"},  // 188
    {"application/x-pfm", "pfm"},  // 189
    {"image/x-pcx", "pcx"},  // 190
    {"application/x-pab", "pab"},  // 191
    {"image/x-ai", "ai"},  // 192
    {"image/eps", "eps"},  // 193
    {"application/x-cpt", "cpt"},  // 194
    {"application/x-exe", "exe"},  // 195
    {"application/x-wpd", "wpd"},  // 196
    {"application/x-wpg", "wpg"},  // 197
    {"application/x-wpg", "wpg"},  // 198
};

const TFormatDescription kBulk{"TBulkStreamAnalyser", {}, {}};

class TBulkStreamAnalyser : public TFormatAnalyser {
public:
  explicit TBulkStreamAnalyser(std::string signatureFileName)
      : TFormatAnalyser(kBulk), FSignatureFileName(std::move(signatureFileName)) {
    for (const TBulkEntry& e : kBulkEntries)
      AddMimeEntry(e.Mime, e.Extension, "ico_photoicon", std::string("Bulk format: ") + e.Extension);
  }
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }

private:
  std::string FSignatureFileName;
};
}  // namespace

TStreamAnalyser* CreateBulkStreamAnalyser(const TFormatContext& context) {
  return new TBulkStreamAnalyser(context.SignatureFileName);
}
