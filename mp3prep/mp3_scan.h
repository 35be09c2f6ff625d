// Which files of a directory the converter takes: every file entry of the file layer's listing
// (disk entries, then what the registered archives add) whose name contains ".MP3" in any
// letter case, anywhere in the name. Directories are not taken and not descended into. The
// names are put in display order, the same on every file system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sdf {

class ArchiveRegistry;

// True when the converter takes a file of this name: it holds ".MP3", compared case-blind
// (song.mp3, X.MP3.BAK and X.MP3.mpd do; TRACK.MPD and TRACK.WAV do not).
bool IsMp3Name(std::string_view name);

// The paths to convert in `directory`, in display order of their names (CompareDisplayOrder in
// platform/ascii.h, as `sdf list` and the desktop list show names): `directory`, a '/', and each
// taken name as the disk spells it (so DIR/song.mp3, which also opens on a file system that tells
// case apart). A directory that cannot be read gives an empty list.
std::vector<std::string> ScanForMp3(std::string_view directory, const ArchiveRegistry& archives);
// The same with the archives of the process context (currentContext).
std::vector<std::string> ScanForMp3(std::string_view directory);

}  // namespace sdf
