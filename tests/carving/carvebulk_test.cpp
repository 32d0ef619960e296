// The bulk-signature analyser: its table of 199 entries, the lowest-entry rule under a filter, and the
// user's external signature file as outside input.
// ctest-labels: carving;carving-docs
#include <gtest/gtest.h>

#include <set>

#include "carvedocs_support.h"
#include "carving/formats/bulk.h"

namespace carvebulk_test {
using namespace carvedocs;

// One row per built-in entry, in the analyser's own entry order: row n must equal `Entries[n]`
// field by field. Each hex field is turned into bytes by `Hex`. An offset2 of -1 goes with an
// empty hex2 and means the entry has a single signature.
struct TEntryCase {
  const char* mime;
  const char* extension;
  // Where signature1 is planted inside the entry's 2048-byte test block. The largest offset here
  // is 524, so every signature fits inside its block.
  int16_t offset1;
  const char* hex1;  // empty: no published signature, matches nothing
  int16_t offset2;
  const char* hex2;
};

// Every built-in entry by entry number.
const TEntryCase kEntries[] = {
    {"image/eps", "eps", 0, "252150532D41646F62652D332E302045505346", -1, ""},  // 0
    {"image/eps", "eps", 0, "C5D0D3C6", -1, ""},  // 1
    {"image/x-psp", "psp", 0, "5061696E742053686F702050726F20496D6167652046696C65", -1, ""},  // 2
    {"image/wmf", "wmf", 0, "D7CDC69A", -1, ""},  // 3
    {"image/x-img", "img", 0, "", -1, ""},  // 4
    {"document/pdf", "pdf", 0, "25504446", -1, ""},  // 5
    {"document/xml", "xml", 0, "3C3F786D6C", -1, ""},  // 6
    {"document/html", "html", 0, "3C68746D6C", -1, ""},  // 7
    {"audio/dss", "dss", 0, "02647373", -1, ""},  // 8
    {"audio/x-au", "au", 0, "2E736E64", -1, ""},  // 9
    {"audio/x-voc", "voc", 0, "437265617469766520566F6963652046696C65", -1, ""},  // 10
    {"audio/x-msv", "msv", 0, "4D535F564F494345", -1, ""},  // 11
    {"audio/mid", "mid", 0, "4D54686400000006", -1, ""},  // 12
    {"audio/x-amr", "amr", 0, "2321414D52", -1, ""},  // 13
    {"text/html", "htm", 0, "3C48544D4C", -1, ""},  // 14
    {"text/html", "htm", 0, "3C21444F43545950452048544D4C", -1, ""},  // 15
    {"application/x-zip-compressed", "zip", 0, "504B0102", -1, ""},  // 16
    {"application/x-zoo", "zoo", 20, "DCA7C4FD", -1, ""},  // 17
    {"application/x-tar", "tar", 257, "7573746172", -1, ""},  // 18: a NUL (POSIX) or a blank (GNU) follows
    {"application/x-tar.z", "tar.z", 0, "1F9D90", -1, ""},  // 19
    {"application/msword", "doc", 0, "57006F007200640044006F00630075006D0065006E007400", -1, ""},  // 20
    {"application/msword", "doc", 0, "DBA52D00", -1, ""},  // 21
    {"application/msword", "doc", 512, "ECA5C100", -1, ""},  // 22
    {"application/msword", "doc", 0, "", -1, ""},  // 23
    {"application/msword", "doc", 0, "", -1, ""},  // 24
    {"application/x-msexcel", "xls", 0, "0904060000001000", -1, ""},  // 25
    {"application/x-msexcel", "xls", 0, "0902060000001000", -1, ""},  // 26
    {"application/x-msexcel", "xls", 0, "0900040002001000", -1, ""},  // 27
    {"application/x-msexcel", "xls", 0, "", -1, ""},  // 28
    {"application/x-msexcel", "xls", 0, "", -1, ""},  // 29
    {"application/x-mspowerpoint", "ppt", 0, "50006F0077006500720050006F0069006E007400200044006F00630075006D0065006E007400", -1, ""},  // 30
    {"application/x-mspowerpoint", "ppt", 0, "", -1, ""},  // 31
    {"application/x-mspowerpoint", "ppt", 0, "", -1, ""},  // 32
    {"application/x-mspowerpoint", "ppt", 0, "", -1, ""},  // 33
    {"application/x-wri", "wri", 0, "31BE000000AB0000000000000000", -1, ""},  // 34
    {"application/x-wri", "wri", 0, "32BE000000AB0000000000000000", -1, ""},  // 35
    {"application/x-pif", "pif", 369, "4D4943524F534F4654205049464558", -1, ""},  // 36
    {"application/x-scd", "scd", 64, "97414343", -1, ""},  // 37
    {"application/x-ldb", "ldb", 32, "41646D696E", -1, ""},  // 38
    {"application/x-ldb", "ldb", 32, "61646D696E", -1, ""},  // 39
    {"application/x-idf", "idf", 20, "4D4D4150", -1, ""},  // 40
    {"application/x-ttf", "ttf", 11, "4C545348", -1, ""},  // 41
    {"application/x-icw", "icw", 8, "4E6174696F6E77696465", -1, ""},  // 42
    {"application/x-icw", "icw", 6, "4E6174696F6E77696465", -1, ""},  // 43
    {"application/x-fmt", "fmt", 5, "506170657220466F726D6174204465736372697074696F6E2046696C65", -1, ""},  // 44
    {"application/x-mdb", "mdb", 4, "5374616E64617264204A6574204442", -1, ""},  // 45
    {"application/x-edb", "edb", 4, "EFCDAB895005", -1, ""},  // 46
    {"application/x-dll", "dll", 78, "546869732070726F6772616D2063616E6E6F742062652072756E20696E20444F53206D6F6465", -1, ""},  // 47
    {"application/x-dll", "dll", 78, "546869732070726F6772616D207265717569726573204D6963726F736F66742057696E646F7773", -1, ""},  // 48
    {"application/x-lib", "lib", 0, "213C617263683E0A2F202020202020202020202020202020", -1, ""},  // 49
    {"application/x-aw", "aw", 0, "", -1, ""},  // 50
    {"application/x-icw", "icw", 0, "", -1, ""},  // 51
    {"application/x-icw", "icw", 0, "", -1, ""},  // 52
    {"application/x-cnt", "cnt", 0, "3A4261736520", -1, ""},  // 53
    {"application/x-hlp", "hlp", 0, "3F5F0300", -1, ""},  // 54
    {"application/x-adm", "adm", 0, "", -1, ""},  // 55
    {"application/x-cabinet", "cab", 0, "4D53434600000000", -1, ""},  // 56
    {"application/x-chm", "chm", 0, "4954534603000000", -1, ""},  // 57
    {"application/x-oe-mbx", "mbx", 0, "CFAD12FEC5FD746F", -1, ""},  // 58
    {"application/x-oe-idx", "idx", 0, "", -1, ""},  // 59
    {"application/x-lnk", "lnk", 0, "4C00000001140200", -1, ""},  // 60
    {"application/x-cabinet", "cab", 0, "49536328", -1, ""},  // 61
    {"application/x-tlb", "tlb", 0, "4D53465402000100", -1, ""},  // 62
    {"application/x-ffx", "ffx", 0, "", -1, ""},  // 63
    {"application/x-pdb", "pdb", 0, "4D6963726F736F667420432F432B2B2070726F6772616D20646174616261736520322E3030", -1, ""},  // 64
    {"application/x-ilk", "ilk", 0, "4D6963726F736F6674204C696E6B6572204461746162617365", -1, ""},  // 65
    {"application/x-grp", "grp", 0, "504D4343", -1, ""},  // 66
    {"application/x-reg", "reg", 0, "5245474544495434", -1, ""},  // 67
    {"application/x-scc", "scc", 0, "", -1, ""},  // 68
    {"application/x-mif", "mif", 0, "3C4D616B657246696C65", -1, ""},  // 69
    {"application/x-mpd", "mpd", 0, "", -1, ""},  // 70
    {"application/x-mif", "mif", 0, "3C4D494646696C65", -1, ""},  // 71
    {"application/x-fts", "fts", 0, "", -1, ""},  // 72
    {"application/x-vsd", "vsd", 0, "", -1, ""},  // 73
    {"application/x-bdr", "bdr", 0, "", -1, ""},  // 74
    {"application/x-url", "url", 0, "5B496E7465726E657453686F72746375745D", -1, ""},  // 75
    {"application/x-ecf", "ecf", 0, "", -1, ""},  // 76
    {"application/x-url", "url", 0, "5B44454641554C545D", -1, ""},  // 77
    {"application/x-dsn", "dsn", 0, "5B4F4442435D", -1, ""},  // 78
    {"application/x-dun", "dun", 0, "", -1, ""},  // 79
    {"application/x-isu", "isu", 0, "", -1, ""},  // 80
    {"application/x-dat", "dat", 0, "", -1, ""},  // 81
    {"application/x-fts", "fts", 0, "", -1, ""},  // 82
    {"application/x-pwd", "pwd", 0, "", -1, ""},  // 83
    {"application/x-pwl", "pwl", 0, "E3828596", -1, ""},  // 84
    {"application/x-ind", "ind", 0, "", -1, ""},  // 85
    {"application/x-cpi", "cpi", 0, "FF464F4E54", -1, ""},  // 86
    {"application/msentourage", "", 0, "00000003000000010000000000000000", -1, ""},  // 87
    {"application/msentourage", "", 0, "", -1, ""},  // 88
    {"application/x-mbd", "mbd", 0, "", -1, ""},  // 89
    {"application/x-mbw", "mbw", 0, "", -1, ""},  // 90
    {"application/x-fh3", "fh3", 0, "", -1, ""},  // 91
    {"application/x-fh8", "fh8", 0, "", -1, ""},  // 92
    {"application/x-fh9", "fh9", 0, "", -1, ""},  // 93
    {"application/x-cgg", "cgg", 0, "", -1, ""},  // 94
    {"application/x-cgt", "cgt", 0, "", -1, ""},  // 95
    {"application/x-sfw", "sfw", 0, "", -1, ""},  // 96
    {"application/x-pwp", "pwp", 0, "", -1, ""},  // 97
    {"application/x-tlx", "tlx", 0, "", -1, ""},  // 98
    {"application/x-clx", "clx", 0, "", -1, ""},  // 99
    {"application/x-qda", "qda", 0, "", -1, ""},  // 100
    {"application/x-pie", "pie", 0, "", -1, ""},  // 101
    {"application/x-cvi", "cvi", 0, "", -1, ""},  // 102
    {"application/x-skr", "skr", 0, "", -1, ""},  // 103
    {"application/x-pkr", "pkr", 0, "", -1, ""},  // 104
    {"application/x-icm", "icm", 4, "4B434D5302000000", -1, ""},  // 105
    {"application/x-pt", "pt", 0, "", -1, ""},  // 106
    {"application/x-cv5", "cv5", 24, "0043414E56415335", -1, ""},  // 107
    {"application/x-qbw", "qbw", 96, "4D415549", -1, ""},  // 108
    {"application/x-qxd", "qxd", 4, "58505233", -1, ""},  // 109
    {"application/x-drw", "drw", 0, "", -1, ""},  // 110
    {"application/x-ebx", "ebx", 0, "", -1, ""},  // 111
    {"application/x-anm", "anm", 0, "", -1, ""},  // 112
    {"application/x-bqy", "bqy", 0, "", -1, ""},  // 113
    {"application/x-p3c", "p3c", 0, "", -1, ""},  // 114
    {"application/x-mcd", "mcd", 0, "", -1, ""},  // 115
    {"application/x-nlm", "nlm", 0, "4E657457617265204C6F616461626C65204D6F64756C65", -1, ""},  // 116
    {"application/x-otp", "otp", 0, "", -1, ""},  // 117
    {"application/x-btr", "btr", 0, "", -1, ""},  // 118
    {"application/x-cgd", "cgd", 0, "", -1, ""},  // 119
    {"application/x-pbd", "pbd", 0, "", -1, ""},  // 120
    {"application/x-pp5", "pp5", 0, "", -1, ""},  // 121
    {"application/x-spa", "spa", 0, "", -1, ""},  // 122
    {"application/x-upi", "upi", 0, "", -1, ""},  // 123
    {"application/x-dca", "dca", 0, "", -1, ""},  // 124
    {"application/x-hlb", "hlb", 0, "", -1, ""},  // 125
    {"application/x-class", "class", 0, "CAFEBABE", -1, ""},  // 126
    {"application/x-toc", "toc", 0, "", -1, ""},  // 127
    {"application/x-toc", "toc", 0, "", -1, ""},  // 128
    {"application/x-mbx", "mbx", 0, "", -1, ""},  // 129
    {"application/x-wk4", "wk4", 0, "00001A0002100400", -1, ""},  // 130
    {"application/x-123", "123", 0, "", -1, ""},  // 131
    {"application/x-12m", "12m", 0, "", -1, ""},  // 132
    {"application/x-scm", "scm", 0, "", -1, ""},  // 133
    {"application/x-sam", "sam", 0, "", -1, ""},  // 134
    {"application/x-lwp", "lwp", 0, "", -1, ""},  // 135
    {"application/x-prz", "prz", 0, "", -1, ""},  // 136
    {"application/x-pre", "pre", 0, "", -1, ""},  // 137
    {"application/x-ntf", "ntf", 0, "", -1, ""},  // 138
    {"application/x-nsf", "nsf", 0, "1A0000040000", -1, ""},  // 139
    {"application/x-smi", "smi", 0, "", -1, ""},  // 140
    {"application/x-apd", "apd", 0, "", -1, ""},  // 141
    {"application/x-pic", "pic", 0, "", -1, ""},  // 142
    {"application/x-pic", "pic", 524, "02FF0C00", -1, ""},  // 143
    {"application/x-3dm", "3dm", 0, "33442047656F6D657472792046696C6520466F726D6174", -1, ""},  // 144
    {"application/x-hqx", "hqx", 34, "42696E48657820342E30", -1, ""},  // 145
    {"application/x-mac", "mac", 6, "02005B1B", -1, ""},  // 146
    {"application/x-68k", "68k", 0, "", -1, ""},  // 147
    {"application/x-ppc", "ppc", 0, "", -1, ""},  // 148
    {"application/x-sit", "sit", 0, "53495421", -1, ""},  // 149
    {"application/x-sit", "sit", 0, "5374756666497420286329", -1, ""},  // 150
    {"application/x-cwl", "cwl", 0, "", -1, ""},  // 151
    {"application/x-pfb", "pfb", 6, "252150532D41646F6265466F6E742D312E30", -1, ""},  // 152
    {"application/x-ppd", "ppd", 0, "2A5050442D41646F6265", -1, ""},  // 153
    {"application/x-ppd", "ppd", 0, "", -1, ""},  // 154
    {"application/x-boo", "boo", 0, "", -1, ""},  // 155
    {"application/x-mif", "mif", 0, "", -1, ""},  // 156
    {"application/x-mif", "mif", 0, "", -1, ""},  // 157
    {"application/x-fm", "fm", 0, "", -1, ""},  // 158
    {"application/x-fm", "fm", 0, "", -1, ""},  // 159
    {"application/x-afm", "afm", 0, "5374617274466F6E744D657472696373", -1, ""},  // 160
    {"application/x-cdd", "cdd", 4, "455850570001", -1, ""},  // 161
    {"application/x-usr", "usr", 0, "", -1, ""},  // 162
    {"application/x-crv", "crv", 0, "", -1, ""},  // 163
    {"application/x-tex", "tex", 0, "", -1, ""},  // 164
    {"application/x-pat", "pat", 0, "", -1, ""},  // 165
    {"application/x-cdr", "cdr", 0, "", -1, ""},  // 166
    {"application/x-dxf", "dxf", 5, "53454354494F4E0D0A", -1, ""},  // 167
    {"application/x-dxf", "dxf", 0, "4175746F4341442042696E61727920445846", -1, ""},  // 168
    {"application/x-ccp", "ccp", 0, "", -1, ""},  // 169
    {"application/x-sld", "sld", 0, "4175746F43414420536C6964650D0A1A", -1, ""},  // 170
    {"application/x-slb", "slb", 0, "4175746F43414420536C696465204C696272617279", -1, ""},  // 171
    {"application/x-shx", "shx", 0, "4175746F4341442D383620736861706573", -1, ""},  // 172
    {"application/x-dat", "dat", 0, "", -1, ""},  // 173
    {"application/x-pdb", "pdb", 60, "44415441", -1, ""},  // 174
    {"application/x-mg-pdb", "pdb", 60, "564D4150", -1, ""},  // 175
    {"application/x-pdb", "pdb", 60, "736D6672", -1, ""},  // 176
    {"application/x-prc", "prc", 60, "6170706C", -1, ""},  // 177
    {"application/x-prc", "prc", 60, "6C696272", -1, ""},  // 178
    {"application/x-prc", "prc", 60, "6D616372", -1, ""},  // 179
    {"application/x-prc", "prc", 60, "73707266", -1, ""},  // 180
    {"application/x-pqa", "pqa", 60, "707161", 64, "636C7072"},  // 181
    {"application/x-frx", "frx", 8, "61091D01", 32, "504C4154464F524D"},  // 182
    {"application/x-frt", "frt", 4, "00000021", 528, "00000001"},  // 183
    {"application/x-frt", "frt", 4, "00000040", 512, "00000001"},  // 184
    {"application/x-flc", "flc", 4, "12AF", 132, "00F1"},  // 185
    {"application/x-flc", "flc", 4, "12AF", 132, "FAF1"},  // 186
    {"application/x-cur", "cur", 0, "00000200", 8, "0000"},  // 187
    {"application/x-wk-", "wk-", 0, "00000200", 5, "04060008"},  // 188
    {"application/x-pfm", "pfm", 0, "0001", 199, "506F7374536372697074"},  // 189
    {"image/x-pcx", "pcx", 0, "0A0501", 74, "00000000"},  // 190
    {"application/x-pab", "pab", 0, "2142444E", 8, "42410E00"},  // 191
    {"image/x-ai", "ai", 0, "252150532D41646F6265", 15, "0D"},  // 192
    {"image/eps", "eps", 0, "252150532D41646F6265", 15, "45505346"},  // 193
    {"application/x-cpt", "cpt", 0, "435054", 4, "46494C45"},  // 194
    {"application/x-exe", "exe", 0, "4D5A", 24, "40000000"},  // 195
    {"application/x-wpd", "wpd", 0, "FF575043", 9, "0A02"},  // 196
    {"application/x-wpg", "wpg", 0, "FF575043", 8, "01160100"},  // 197
    {"application/x-wpg", "wpg", 0, "FF575043", 8, "01160200"},  // 198
};

// Turns pairs of hex digits into bytes: "1F9D" gives {0x1F, 0x9D}. The loop test `i + 1 < size`
// drops a lone trailing digit, and an empty string gives an empty vector. `std::stoi` throws on a
// pair that is not hex, which would fail the test rather than skip the entry.
std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Fixture for every bulk test. It installs the logger so the captured lines can be searched with
// `Capture`. `Dir` receives the signature files and tool inputs each test writes.
class Bulk : public LoggedTest {
protected:
  void SetUp() override {
    LoggedTest::SetUp();
    // The tests search the log for loading messages such as the sync-byte and exception lines.
    // They are expected at this level, so raising the level could hide them and fail those checks.
    InstallLogger(TLogLevel::INFO);
  }
  // Temporary folder for external signature files, the gsf input stream and its compound document.
  TTempDir Dir;
};

// A tar header of an empty member ("ustar" at 257, its checksum holding) and the two zero blocks that end
// the archive, in a block of 2048 bytes: the tar entry's signature where a tar stands.
std::vector<uint8_t> TarBlock() {
  // Zero bytes throughout: the header is the first 512 bytes, and the three 512-byte blocks after
  // it stay zero. Those blocks give the archive its end-of-archive blocks and pad the block to
  // 2048.
  std::vector<uint8_t> b(2048, 0);
  // Each pair is a decimal offset into the header and the text copied there. The fields are the
  // member name, mode, size (eleven zeros, an empty member), the "ustar" magic at 257, its version
  // and the type flag.
  const std::string fields[][2] = {{"0", "a.txt"}, {"100", "0000644"}, {"124", "00000000000"}, {"257", "ustar"},
                                   {"263", "00"}, {"156", "0"}};
  // Only the text is copied, never a terminating NUL. The header's remaining bytes keep their
  // zeros, which tar reads as empty fields.
  for (const auto& f : fields) std::copy(f[1].begin(), f[1].end(), b.begin() + std::stoi(f[0]));
  // The tar checksum counts its own eight-byte field (148..155) as spaces. The sum therefore
  // starts at 8 * 32 = 256 and skips those bytes in the loop below.
  unsigned sum = 8 * ' ';
  for (size_t i = 0; i < 512; ++i) sum += i >= 148 && i < 156 ? 0 : b[i];
  char field[9];
  // Six octal digits and a NUL; a sum of 3000 gives "005670". Copying seven bytes puts the digits
  // and the NUL at 148..154, and byte 155 becomes the closing space.
  std::snprintf(field, sizeof field, "%06o", sum);
  std::copy(field, field + 7, b.begin() + 148);
  b[155] = ' ';
  return b;
}

// Lays one 2048-byte block per entry, 199 blocks in a row, on one disk. It checks that the
// analyser's table matches kEntries and that each entry with bytes is reported at its own block.
// It then checks the same blocks under a filter that leaves only byte-less types active, and
// finally a disk of filler alone.
TEST_F(Bulk, TableOfAllEntriesAndEachSignatureIsReported) {
  // Guards the table: a row added or dropped here would shift every later entry number compared
  // below.
  ASSERT_EQ(std::size(kEntries), 199u);
  // Types that at least one entry can match by its bytes. The filter near the end activates every
  // other type, so that only byte-less entries could still report.
  std::set<std::string> mimesWithBytes;
  for (const TEntryCase& c : kEntries)
    if (*c.hex1) mimesWithBytes.insert(c.mime);
  std::vector<std::vector<uint8_t>> blocks;
  for (size_t n = 0; n < std::size(kEntries); ++n) {
    const TEntryCase& c = kEntries[n];
    // The filler byte 0x55 must match no entry, as the last check shows. It is also text, which
    // matters for the XML and HTML kinds.
    std::vector<uint8_t> block(2048, 0x55);
    const auto s1 = Hex(c.hex1), s2 = Hex(c.hex2);
    // An empty hex1 copies nothing, so a byte-less entry's block is pure filler.
    std::copy(s1.begin(), s1.end(), block.begin() + c.offset1);
    // The second signature is planted only for entries that have one, that is where offset2 is not
    // -1.
    if (c.offset2 >= 0) std::copy(s2.begin(), s2.end(), block.begin() + c.offset2);
    // A tar is walked from its header: its signature alone is no tar.
    if (std::string(c.extension) == "tar") block = TarBlock();
    blocks.push_back(block);
  }
  std::vector<uint8_t> disk;
  for (const auto& b : blocks) disk.insert(disk.end(), b.begin(), b.end());
  // The runner owns the disk and the analyser built by `CreateBulkStreamAnalyser` with no external
  // file. `At` asks it about one start offset at a time.
  TAnalyserRun run(CreateBulkStreamAnalyser, disk);
  auto* bulk = dynamic_cast<TBulkStreamAnalyser*>(run.Analyser.get());
  ASSERT_NE(bulk, nullptr);
  // With no external signature file loaded, the table holds exactly the 199 built-in entries.
  ASSERT_EQ(bulk->Entries.size(), 199u);
  for (size_t n = 0; n < std::size(kEntries); ++n) {
    const TEntryCase& c = kEntries[n];
    // `Entries` holds pointers, and its index is the entry number; each field is compared with the
    // row, and the failure message names n.
    const TFileSignature& e = *bulk->Entries[n];
    EXPECT_EQ(e.Mime, c.mime) << n;
    EXPECT_EQ(e.Extension, c.extension) << n;
    EXPECT_EQ(e.Offset1, c.offset1) << n;
    EXPECT_EQ(e.Signature1, Hex(c.hex1)) << n;
    EXPECT_EQ(e.Offset2, c.offset2) << n;
    EXPECT_EQ(e.Signature2, Hex(c.hex2)) << n;
    // Byte-less entries are only compared as table rows; no block is looked up for them.
    if (!*c.hex1) continue;
    // Block n starts at n * 2048, so entry 5's block starts at 10240. Only the type is compared,
    // so a lower entry of the same type matching the block first would also pass.
    ASSERT_TRUE(run.At(static_cast<int64_t>(n) * 2048)) << n;
    EXPECT_EQ(run.Result.MimeType, c.mime) << n;
    // Documents of text end with their run of text (the filler here is text too); every other kind
    // runs to the next find, told of its size unless its check finds its end (PDF).
    const std::string ext = c.extension;
    // XML and HTML end inside the run of text, which here runs on through the filler. Their stop
    // is a maximum past the block's start, not the minimum 0.
    if (ext == "xml" || ext == "html" || ext == "htm") {
      EXPECT_FALSE(run.Result.StopIsMinimum) << n;
      EXPECT_GT(run.Result.Stop, static_cast<int64_t>(n) * 2048) << n;
      EXPECT_TRUE(run.Result.StopIsMaximum) << n;
    } else if (ext == "tar") {
      // Its end-of-archive blocks, and zero blocks after them up to a whole record or the next entry's block.
      EXPECT_FALSE(run.Result.StopIsMinimum) << n;
      // The tar walk ends at the last byte of its own block: header plus zero blocks up to the
      // next entry's non-zero block. For entry 18 that is 18 * 2048 + 2047 = 38911.
      EXPECT_EQ(run.Result.Stop, static_cast<int64_t>(n) * 2048 + 2047) << n;
    } else {
      // Every other kind is left open, with Stop 0 as a minimum, so the carving runs it to the
      // next find. Only PDF's check gives a known size; the rest report SizeUnknown.
      EXPECT_TRUE(run.Result.StopIsMinimum) << n;
      EXPECT_EQ(run.Result.Stop, 0) << n;
      EXPECT_EQ(run.Result.SizeUnknown, ext != "pdf") << n;
    }
  }
  // Entries without bytes are never reported: with only their types active, no block is.
  bulk->IsTypeActive = [&](const std::string& mime) { return !mimesWithBytes.count(mime); };
  for (size_t n = 0; n < std::size(kEntries); ++n) EXPECT_FALSE(run.At(static_cast<int64_t>(n) * 2048)) << n;
  // A block of filler alone matches nothing.
  TAnalyserRun filler(CreateBulkStreamAnalyser, std::vector<uint8_t>(4096, 0x55));
  EXPECT_FALSE(filler.At(0));
}

// One EPS header matches several entries. The lowest active entry decides, and under a filter a
// later entry reports only when its second signature holds too.
TEST_F(Bulk, EpsHeaderMatchesSeveralEntriesAndTheLowestWins) {
  // Padded with spaces to one 2048-byte block, so nothing after the header can match a signature.
  std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\n";
  eps.resize(2048, ' ');
  TAnalyserRun run(CreateBulkStreamAnalyser, std::vector<uint8_t>(eps.begin(), eps.end()));
  auto* bulk = dynamic_cast<TBulkStreamAnalyser*>(run.Analyser.get());
  // With every type active, the EPS header's lowest matching entry reports it as image/eps.
  ASSERT_TRUE(run.At(0));
  EXPECT_EQ(run.Result.MimeType, "image/eps");
  // With image/eps disabled the next matching entry of an active type decides.
  bulk->IsTypeActive = [](const std::string& mime) { return mime == "image/x-ai"; };
  EXPECT_FALSE(run.At(0));  // byte 15 is "E", not 0D
  // The header's byte 15 is now a carriage return, which meets the AI entry's second signature.
  eps[15] = '\r';
  // A new runner is needed, because `run` was built from a copy of the old bytes and never sees
  // this change to `eps`.
  TAnalyserRun ai(CreateBulkStreamAnalyser, std::vector<uint8_t>(eps.begin(), eps.end()));
  // The new analyser gets the same AI-only filter.
  dynamic_cast<TBulkStreamAnalyser*>(ai.Analyser.get())->IsTypeActive = bulk->IsTypeActive;
  ASSERT_TRUE(ai.At(0));
  EXPECT_EQ(ai.Result.MimeType, "image/x-ai");
}

// The generated program matches both the DLL and the EXE entries, and the DLL entry wins under no
// filter. With only application/x-exe active, the EXE entry reports it instead.
TEST_F(Bulk, ProgramIsCarvedAsDllUnlessOnlyExeIsWanted) {
  const auto& files = WriterFiles();
  // `WriterFiles` is empty when its generator could not run, and the test is skipped then.
  if (files.empty()) GTEST_SKIP() << "python3 missing";
  const std::string& exe = files.at("program.exe");
  for (const auto& [filter, expected] : std::vector<std::pair<std::string, std::string>>{
           {"", "application/x-dll/128.dll"}, {"application/x-exe", "application/x-exe/128.exe"}}) {
    // Both scan paths, with and without pre-matching, must reach the same item.
    for (bool preMatch : {false, true}) {
      // A 1 MiB disk with the program placed at 65536.
      TCarveScan scan(1 << 20, {{65536, exe}});
      scan.Run(0, preMatch, filter);
      const auto items = scan.Items();
      EXPECT_TRUE(items.count(expected)) << "filter '" << filter << "' pre-match " << preMatch;
    }
  }
}

// Under the application/msword filter, a compound document made by gsf must still be carved as a
// .doc, and with its exact size.
TEST_F(Bulk, DocFilterStillCarvesTheCompoundDocument) {
  int rc = -1;
  // A 7000-byte stream to be stored as the document's only stream.
  Dir.WriteFile("WordDocument", std::string(7000, 'w'));
  RunCapture({"gsf", "createole", Dir / "gsf.doc", Dir / "WordDocument"}, &rc);
  // A nonzero exit code means gsf is not installed or failed, and the test is skipped rather than
  // failed.
  if (rc != 0) GTEST_SKIP() << "gsf missing";
  const std::string doc = ReadFile(Dir / "gsf.doc");
  TCarveScan scan(1 << 20, {{65536, doc}});
  scan.Run(0, false, "application/msword");
  const auto items = scan.Items();
  ASSERT_TRUE(items.count("application/msword/128.doc"));
  // The carved size must equal the whole generated file, not a run to the next find.
  EXPECT_EQ(items.at("application/msword/128.doc"), static_cast<int64_t>(doc.size()));
}

// A TGA picture of true colour: the header, width x height pixels of 24 bits.
std::string Tga(uint16_t width, uint16_t height, uint8_t depth = 24) {
  // The 18-byte header. Byte 2 = 2 is the uncompressed true-colour type, width and height are
  // little-endian at 12 and 14, and the bit depth is at 16. 20 x 10 at 24 bits gives 18 + 600 =
  // 618 bytes.
  std::string t(18, '\0');
  t[2] = 2;
  t[12] = char(width & 0xFF), t[13] = char(width >> 8);
  t[14] = char(height & 0xFF), t[15] = char(height >> 8);
  t[16] = char(depth);
  // A fixed seed makes the pixel bytes the same on every run.
  std::mt19937 rng(3);
  // The bytes per pixel round the depth up: a depth of 85 gives (85 + 7) / 8 = 11 bytes per pixel.
  for (size_t i = 0; i < size_t(width) * height * ((depth + 7) / 8); ++i) t += char(rng());
  return t;
}

// The 26-byte footer. The extension area's offset comes first, little-endian, then four zero
// bytes, then the 18-byte signature including its NUL.
std::string TgaFooter(uint32_t extension) {
  std::string f(8, '\0');
  for (int i = 0; i < 4; ++i) f[i] = char(extension >> (8 * i));
  // The explicit length 18 keeps the literal's trailing NUL, which a plain string conversion would
  // drop.
  return f + std::string("TRUEVISION-XFILE.\0", 18);
}

// A PCX picture of `planes` planes of 8 bits, each scanline one run of its width and the palette of 256
// colours after them where one plane.
std::string Pcx(uint16_t width, uint16_t height, uint8_t planes) {
  // The 128-byte header: identification, version 5, run-length encoding and 8 bits per plane. The
  // maximum x and y (width - 1, height - 1) are at 8 and 10, the plane count at 65 and the bytes
  // per line at 66.
  std::string p(128, '\0');
  p[0] = 0x0A, p[1] = 5, p[2] = 1, p[3] = 8;
  p[8] = char((width - 1) & 0xFF), p[9] = char((width - 1) >> 8);
  p[10] = char((height - 1) & 0xFF), p[11] = char((height - 1) >> 8);
  p[65] = char(planes);
  p[66] = char(width & 0xFF), p[67] = char(width >> 8);
  // Each scanline of each plane is written as runs of at most 63 bytes. A run is a count byte with
  // its top two bits set, then the value, which is the line number kept to one byte. A width of
  // 100 gives runs of 63 and 37, four bytes per line.
  for (int line = 0; line < height * planes; ++line)
    for (int left = width; left > 0; left -= 63) {
      p += char(0xC0 | std::min(left, 63));
      p += char(line);
    }
  // One plane of 8 bits carries the 0x0C marker and a 768-byte palette at its end. Pcx(100, 20, 1)
  // is therefore 128 + 80 + 769 = 977 bytes.
  if (planes == 1) p += '\x0C' + std::string(768, '\x11');
  return p;
}

TEST_F(Bulk, PicturesAndDocumentsOfTextEndWhereTheirFormatSays) {
  // Exact means a known size with no flags. SizeNotKnown means Stop 0 with SizeUnknown. CutShort
  // means broken, with the stop a maximum. RunOfText means a maximum stop but not broken.
  enum TTold { Exact, SizeNotKnown, CutShort, RunOfText };
  struct TCase {
    const char* what;
    std::string file;
    std::string after;  // right after the file; random bytes where empty
    std::string mime;
    int64_t size;  // 0: not known
    TTold told;
    size_t randomAfter = 8192;  // then the disk ends
  };
  const std::string tga = Tga(20, 10);
  // An extension area of 495 bytes. Its first two bytes give its own size little-endian: 0xEF + 1
  // * 256 = 495.
  std::string extension(495, '\x33');
  extension[0] = char(0xEF), extension[1] = 1;
  // The comment, the quoted attribute and the CDATA section each contain a "</a>" or a ">" that
  // must not end the document. Only the last "</a>" closes the root.
  std::string xml = "<?xml version=\"1.0\"?>\n<!-- </a> --><a x='>'><b/><![CDATA[ </a> ]]>\n";
  for (int i = 0; i < 100; ++i) xml += " <c>" + std::to_string(i) + "</c>\n";
  // The expected size is the whole string, so the end includes the CRLF after the closing tag.
  xml += "</a>\r\n";
  // The close tag differs in case from the opening tag and has a space before its ">". It must
  // still end the page.
  const std::string html = "<HTML><body><p>a<br>b</p></body></Html >\n";
  // Zeros after a cut document, so the text stops where the cut is.
  const std::string zeros(4096, '\0');
  const std::vector<TCase> cases = {
      {"a TGA picture", tga, "", "image/x-tga", int64_t(tga.size()), Exact},
      {"a TGA picture with its footer", tga + TgaFooter(0), "", "image/x-tga", int64_t(tga.size()) + 26, Exact},
      {"a TGA picture with its extension area and footer", tga + extension + TgaFooter(uint32_t(tga.size())), "",
       "image/x-tga", int64_t(tga.size()) + 495 + 26, Exact},
      {"a cursor's signature of no TGA picture", Tga(20, 10, 85), "", "application/x-cur", 0, SizeNotKnown},
      {"a PCX picture with its palette", Pcx(100, 20, 1), "", "image/x-pcx", int64_t(Pcx(100, 20, 1).size()), Exact},
      {"a PCX picture of three planes", Pcx(70, 30, 3), "", "image/x-pcx", int64_t(Pcx(70, 30, 3).size()), Exact},
      {"a PCX picture whose scanlines run past the disk", Pcx(300, 200, 3).substr(0, 2000), "", "image/x-pcx", 0,
       SizeNotKnown, 0},
      {"an XML document, old bytes after it", xml, "", "document/xml", int64_t(xml.size()), Exact},
      {"an XML document, text after it", xml, std::string(3000, 'x'), "document/xml", int64_t(xml.size()), Exact},
      {"an XML document cut short", xml.substr(0, 700), zeros, "document/xml", 700, CutShort},
      {"an HTML page, its close in any case", html, "", "text/html", int64_t(html.size()), Exact},
      {"an HTML page without its close", html.substr(0, 30), zeros, "text/html", 30, RunOfText},
  };
  // Each case is planted with its own following bytes at 4096 and looked up there. With a
  // randomAfter of 0 the disk ends inside the file.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> disk = Planted(c.file + c.after, 4096, c.randomAfter);
    TAnalyserRun run(CreateBulkStreamAnalyser, disk);
    ASSERT_TRUE(run.At(4096));
    EXPECT_EQ(run.Result.MimeType, c.mime);
    EXPECT_EQ(run.Result.SizeUnknown, c.told == SizeNotKnown);
    EXPECT_EQ(run.Result.Broken, c.told == CutShort);
    // Only the cut and unclosed text kinds give their stop as a maximum.
    EXPECT_EQ(run.Result.StopIsMaximum, c.told == CutShort || c.told == RunOfText);
    // A size of 0 means the case expects an open result: Stop 0 as a minimum. Otherwise GetSize
    // must equal the size and the stop must not be a minimum.
    if (c.size == 0) {
      EXPECT_EQ(run.Result.Stop, 0);
      EXPECT_TRUE(run.Result.StopIsMinimum);
    } else {
      EXPECT_EQ(run.Result.GetSize(), c.size);
      EXPECT_FALSE(run.Result.StopIsMinimum);
    }
  }
  // A TGA picture is told by its own type: where the filter leaves that out, the cursor's signature does
  // not report it as a cursor.
  TAnalyserRun run(CreateBulkStreamAnalyser, Planted(tga));
  dynamic_cast<TBulkStreamAnalyser*>(run.Analyser.get())->IsTypeActive = [](const std::string& mime) {
    return mime == "application/x-cur";
  };
  EXPECT_FALSE(run.At(4096));
}

// Builds one external signature record through `TFileSignature::Save`. Signatures are given as raw
// bytes here, not hex, and offset2 defaults to -1 for a single signature.
std::string Record(const std::string& ext, const std::string& mime, const std::string& sig1, int16_t ofs1,
                   const std::string& sig2 = "", int16_t ofs2 = -1) {
  TFileSignature s;
  s.Extension = ext;
  s.Mime = mime;
  s.Signature1.assign(sig1.begin(), sig1.end());
  s.Signature2.assign(sig2.begin(), sig2.end());
  s.Offset1 = ofs1;
  s.Offset2 = ofs2;
  s.Flags = 1;
  return Bytes(s.Save());
}

// Loads a signature file mixing valid, out-of-range, path-like, foreign and oversized records. It
// checks which records become entries, how their names are rewritten, how much is logged, and that
// no carved path climbs out of the result root.
TEST_F(Bulk, ExternalSignatureFileIsOutsideInput) {
  std::string file = Record("kva", "application/x-kva", "KVALPHA1", 0) +
                     Record("kvb", "application/x-kvb", "KVBETA22", 4) +
                     Record("kvc", "application/x-kvc", "KVGAMMA3", 0, "TAIL", 100);
  // 32767 is the largest offset an int16_t holds. This record and the negative-offset one after it
  // become no entry: the count below leaves room only for the other five.
  file += Record("far", "application/x-far", "FARAWAY", 32767);
  file += Record("neg", "application/x-neg", "NEGATIVE", -5);
  // A path-like extension and, next, a path-like MIME type. Both are loaded but stored rewritten,
  // as checked at entries 202 and 203.
  file += Record("../x", "application/x-dots", "KVDOTS44", 0);
  file += Record("kve", "../../etc", "KVETCETC", 0);
  // 100 KiB of bytes that start no record. The loader has to resynchronise through them, which
  // produces the sync-byte error lines.
  file += std::string(100 * 1024, 'A');
  // A length far past the end of the file: loading stops here.
  std::string huge = Record("big", "application/x-big", "BIGBIGBI", 0);
  // Four bytes after the record's first one are overwritten with 0x7FFFFFFF, little-endian.
  huge.replace(1, 4, std::string("\xFF\xFF\xFF\x7F", 4));
  file += huge;
  const std::string sigFile = Dir.WriteFile("kvsig.dat", file);

  // kvb's signature sits 4 bytes in, matching its offset of 4. kvc's "TAIL" sits at 8 + 92 = 100,
  // matching its offset2.
  TCarveScan scan(1 << 20, {{65536, "KVALPHA1"},
                            {131072, "xxxxKVBETA22"},
                            {196608, "KVGAMMA3" + std::string(92, 'g') + "TAIL"},
                            {262144, "KVDOTS44"},
                            {327680, "KVETCETC"}});
  // Clears the captured lines so that only the lines from this scan's loading are counted below.
  Capture->Lines.clear();
  scan.Run(0, true, "", sigFile);
  auto* bulk = dynamic_cast<TBulkStreamAnalyser*>(
      [&]() -> TStreamAnalyser* {
        // The bulk analyser is found among the scan's analysers by its class name.
        for (uint32_t i = 0; i < scan.Raw()->GetAnalyserCount(); ++i)
          if (std::string(scan.Raw()->GetAnalyser(i)->ClassName()) == "TBulkStreamAnalyser") return scan.Raw()->GetAnalyser(i);
        return nullptr;
      }());
  ASSERT_NE(bulk, nullptr);
  // 199 built-in entries plus the 5 loaded ones, in file order from entry 199. The far, negative
  // and oversized records are not among them.
  ASSERT_EQ(bulk->Entries.size(), 204u);
  EXPECT_EQ(bulk->Entries[199]->Mime, "application/x-kva");
  EXPECT_EQ(bulk->Entries[201]->Offset2, 100);
  EXPECT_EQ(bulk->Entries[202]->Extension, ".._x");
  EXPECT_EQ(bulk->Entries[203]->Mime, "_/.._etc");
  // Error-like lines are counted within a range, not to an exact number. The resynchronisation
  // over the filler and the rejected records may each log more than one line.
  int errors = 0;
  for (const std::string& line : Capture->Lines)
    if (line.find("ERROR") != std::string::npos || line.find("invalid") != std::string::npos ||
        line.find("Sync byte") != std::string::npos || line.find("Exception") != std::string::npos)
      ++errors;
  EXPECT_GE(errors, 4);
  EXPECT_LE(errors, 10);
  EXPECT_TRUE(Capture->Contains("Sync byte $CC at stream pos"));

  const auto items = scan.Items();
  EXPECT_TRUE(items.count("application/x-kva/128.kva"));
  EXPECT_TRUE(items.count("application/x-kvb/256.kvb"));
  EXPECT_TRUE(items.count("application/x-kvc/384.kvc"));
  // The rewritten extension follows the start sector and its dot: 512 then ".._x".
  EXPECT_TRUE(items.count("application/x-dots/512..._x"));
  EXPECT_TRUE(items.count("_/.._etc/640.kve"));
  // No carved file may name a folder above the result root.
  for (const auto& [path, size] : items) {
    size_t from = 0;
    while (from <= path.size()) {
      const size_t slash = std::min(path.find('/', from), path.size());
      const std::string part = path.substr(from, slash - from);
      EXPECT_TRUE(part != ".." && part != "." && !part.empty()) << path;
      from = slash + 1;
    }
  }
}

TEST_F(Bulk, ExternalFileEdges) {
  // One foreign byte, then a valid record: one sync error and the record.
  const std::string sigFile = Dir.WriteFile("one.dat", "Z" + Record("kva", "application/x-kva", "KVALPHA1", 0));
  {
    std::unique_ptr<TStreamAnalyser> a(CreateBulkStreamAnalyser(TFormatContext{nullptr, sigFile}));
    EXPECT_EQ(dynamic_cast<TBulkStreamAnalyser*>(a.get())->Entries.size(), 200u);
    EXPECT_TRUE(Capture->Contains("Sync byte $CC at stream pos 1 not found."));
  }
  // A record cut off inside a string: the records before it stay.
  std::string cut = Record("kva", "application/x-kva", "KVALPHA1", 0) + Record("kvb", "application/x-kvb", "KVBETA22", 0);
  // Dropping the last 10 bytes cuts the second record inside a string. The first record stays
  // loaded, and the failure is logged as an exception.
  cut.resize(cut.size() - 10);
  Capture->Lines.clear();
  std::unique_ptr<TStreamAnalyser> b(CreateBulkStreamAnalyser(TFormatContext{nullptr, Dir.WriteFile("cut.dat", cut)}));
  EXPECT_EQ(dynamic_cast<TBulkStreamAnalyser*>(b.get())->Entries.size(), 200u);
  EXPECT_TRUE(Capture->Contains("Exception"));
  // No file name, and a missing file.
  Capture->Lines.clear();
  // A context with no file name logs that none is defined. A name of a missing file leaves just
  // the 199 built-in entries.
  std::unique_ptr<TStreamAnalyser> c(CreateBulkStreamAnalyser(TFormatContext{}));
  EXPECT_TRUE(Capture->Contains("No external signature filename defined."));
  std::unique_ptr<TStreamAnalyser> d(CreateBulkStreamAnalyser(TFormatContext{nullptr, Dir / "missing.dat"}));
  EXPECT_EQ(dynamic_cast<TBulkStreamAnalyser*>(d.get())->Entries.size(), 199u);
  // Control characters never reach the log.
  Capture->Lines.clear();
  // An extension with a newline and a MIME type with an escape sequence: no captured log line may
  // hold the escape byte.
  std::unique_ptr<TStreamAnalyser> e(CreateBulkStreamAnalyser(
      TFormatContext{nullptr, Dir.WriteFile("ctl.dat", Record("a\nb", "x/\x1b[2J", "CTLCTL", 0))}));
  for (const std::string& line : Capture->Lines) EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  // Printable bytes are shown as themselves; 0x00 and 0x7F are shown as #x and two hex digits. The
  // text is prefixed by seven spaces and the offset.
  EXPECT_EQ(TFileSignature::SignatureText(4, {'A', 0, 0x7F}), "       ofs 4: A#x00#x7F");
}

}  // namespace carvebulk_test
