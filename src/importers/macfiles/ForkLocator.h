#pragma once
// Where a file's resource fork and Finder information live on Linux. Looked up per item, in order:
//  1. an AppleDouble "._name" beside the file, or in the "__MACOSX" tree of an unpacked zip archive
//     (root/__MACOSX/sub/._name for root/sub/name);
//  2. the extended attributes user.com.apple.ResourceFork and user.com.apple.FinderInfo;
//  3. a "name.rsrc" sidecar holding the bare fork (resource fork only).
// A change is written back to the carrier that held the item (an AppleDouble through a temporary file
// and a rename, keeping its other entries); an item that had no carrier goes into an AppleDouble
// beside the file.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tbv::macfiles {

using FinderInfo = std::array<uint8_t, 32>;

enum class Carrier { None, AppleDouble, Attribute, Sidecar };
const char *carrierName(Carrier c);

struct ForkSource {
    Carrier carrier = Carrier::None;
    std::string path; // the companion file (AppleDouble or sidecar); the file itself for attributes
};

class ForkLocator {
public:
    static constexpr const char *kForkAttribute = "user.com.apple.ResourceFork";
    static constexpr const char *kInfoAttribute = "user.com.apple.FinderInfo";
    // Largest fork or companion this layer reads into memory.
    static constexpr size_t kMaxBytes = 64u << 20;

    // The fork's bytes and where they came from; nullopt when no carrier holds a fork.
    static std::optional<std::vector<uint8_t>> readFork(const std::string &file, ForkSource *source = nullptr);
    static std::optional<FinderInfo> readFinderInfo(const std::string &file, ForkSource *source = nullptr);
    static bool writeFork(const std::string &file, const std::vector<uint8_t> &fork);
    static bool writeFinderInfo(const std::string &file, const FinderInfo &info);

    // The AppleDouble path beside a file, and the companions that exist (AppleDouble beside, sidecar),
    // which travel with the file when it is renamed, moved or removed.
    static std::string appleDoublePath(const std::string &file);
    static std::string sidecarPath(const std::string &file) { return file + ".rsrc"; }
    static std::vector<std::string> companions(const std::string &file);
    // True for names that are companions rather than files of their own ("._x", "__MACOSX").
    static bool isCompanionName(const std::string &name);

    // Reads a whole regular file (nullopt when missing or larger than kMaxBytes).
    static std::optional<std::vector<uint8_t>> readFile(const std::string &path);
    // Replaces a file through a temporary file in the same folder and a rename (mode 0600 when new).
    static bool replaceFile(const std::string &path, const std::vector<uint8_t> &bytes);
};

} // namespace tbv::macfiles
