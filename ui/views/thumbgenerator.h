#pragma once
// Makes the small picture of one found item for the thumbnail view: a video frame through the frame
// grabber, a picture found by its signature anywhere in the first 20 MiB of the data, or the data decoded
// by the name's extension. Runs on the view's collector thread; pictures are QImage, never QPixmap.

#include <QImage>
#include <cstdint>
#include <string>

#include "core/streams.h"

// Picture kinds passed between the routines; 0 takes the kind from the name's extension.
enum : int32_t { pkByExtension = 0, pkJPEG = 1, pkTIFF = 2, pkGIF = 3, pkBMP = 4, pkPNG = 5 };

// The thumbnail fitted into boxWidth x boxHeight, or a null image. The stream is only positioned and
// read; the name gives the extension; searchFirst runs the signature search before the decoding by
// extension; an empty mime text means "decide by the extension".
void GenerateThumbnail(const std::string& name, TStream& stream, QImage& thumbnail, int32_t boxWidth,
                       int32_t boxHeight, bool searchFirst, const std::string& mime);

// One frame of a video: the start of the item's data is copied into a temporary file of ours, which the
// grabber reads; a null image when there is no grabber, it times out or its frame does not decode. With a
// box the frame is decoded no larger than the box needs.
void GrabVideoFrame(const std::string& name, TStream& stream, const std::string& mime, QImage& picture,
                    int32_t boxWidth = 0, int32_t boxHeight = 0);

// Searches the stream for picture signatures and decodes what it finds. Answers the kind at which the
// search stopped early (a picture obtained or the attempt limit reached), 0 when it ran to the end.
int32_t FindEmbeddedPicture(const std::string& name, TStream& stream, QImage& picture, int32_t boxWidth = 0,
                            int32_t boxHeight = 0);

// Decodes one picture of the kind from the stream's position; leaves the picture as it was when no reader
// applies, and nulls it when the result is smaller than 10 x 10 pixels. With a box (a thumbnail's) the
// picture is decoded only as large as the box needs: an 8,000 x 8,000 photo is never held at full size.
void ReadPictureAt(int32_t kind, const std::string& name, TStream& stream, QImage& picture, int32_t boxWidth = 0,
                   int32_t boxHeight = 0);

// The frame grabber's program: "" finds ffmpeg in the program's tools folder, else on the PATH.
void SetFrameGrabberProgram(const std::string& path);
// How long the grabber may run before it is killed; 10 s unless set.
void SetFrameGrabberTimeout(int32_t milliseconds);

// Limits of the grabber's input copy and of the frame it writes.
inline constexpr int64_t FrameGrabberMaxInput = 64ll * 1024 * 1024;
inline constexpr int64_t FrameGrabberMaxOutput = 32ll * 1024 * 1024;
