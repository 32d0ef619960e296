#pragma once
// The names saved items take: each its own wherever the destination folder can hold it. A name the
// destination refuses is changed only as far as it must be, and never into the name of another item of
// the same folder.

#include <cstddef>
#include <set>
#include <string>
#include <vector>

// What a folder's file system refuses or merges in names.
struct TNameRules {
  // " * : < > ? \ | and the control characters are refused (FAT, exFAT).
  bool WindowsCharacters = false;
  // "A.txt" and "a.txt" name one file.
  bool IgnoresCase = false;
  // "name." and "name " are stored as "name".
  bool DropsTrailingDots = false;
  // A name must be valid UTF-8.
  bool Utf8Only = false;
  bool operator==(const TNameRules&) const = default;
};

// The rules of the file system that holds an existing folder; none known for a Linux file system.
TNameRules NameRulesOfFolder(const std::string& folder);
// The rules taken where the destination refused a name its file system was not known to refuse.
TNameRules StrictNameRules();
// The name with only what the rules refuse replaced by "_"; "" stays "".
std::string NameForRules(const std::string& name, const TNameRules& rules);
// True for an error of creating a file or folder that says its name was refused.
bool NameRefusedError(int error);

// The names of the items saved into one folder.
class TFolderNames {
public:
  explicit TFolderNames(TNameRules rules = {});
  // Gives out the names of items that want these names, in this order: each item its wanted name where
  // the rules allow it and no item before it took it, the others a name changed as little as possible.
  // Names the destination already holds are not counted: what exists is asked about when it is written.
  std::vector<std::string> Plan(const std::vector<std::string>& wanted);
  // One more name, for an item whose name the destination refused or merged with another's: wanted made
  // acceptable by the stricter rules and free among the names given out.
  std::string Another(const std::string& wanted, bool strict);
  // True when no item of the folder was given that name (as the destination compares names).
  bool Free(const std::string& name) const { return FTaken.count(Key(name)) == 0; }
  // Gives out that name.
  std::string Take(const std::string& name);

private:
  std::string Key(const std::string& name) const;
  std::string Numbered(const std::string& name);

  TNameRules FRules;
  std::set<std::string> FTaken;
};
