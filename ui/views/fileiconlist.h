#pragma once
// What the result models ask of an icon list, without Qt: the picture number for a file name.

#include <cstdint>
#include <string>

class IFileIconList {
public:
  virtual ~IFileIconList() = default;
  virtual bool IconsOn() const = 0;
  // The picture number for the name's extension, or -1.
  virtual int32_t getImageIndex(const std::string& fileName) = 0;
};
