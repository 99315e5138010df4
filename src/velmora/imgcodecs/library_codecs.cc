// The decoders of the library this addon runs with, as its build information lists them,
// and the limits its environment sets, read as the library reads them.
#include <opencv2/core.hpp>

#include <cstdint>
#include <exception>
#include <string>

#include "velmora/imgcodecs/image_header.h"

// The library's own reading of its configuration variables (a private header of its core
// module, exported by it in every release): the same parse, the same defaults.
namespace cv::utils {
CV_EXPORTS size_t getConfigurationParameterSizeT(const char* name, size_t defaultValue);
CV_EXPORTS bool getConfigurationParameterBool(const char* name, bool defaultValue);
}  // namespace cv::utils

namespace Velmora::ImgCodecs {

namespace {

// The value of a "    NAME:   value" line of the build information's Media I/O section.
bool Listed(const std::string& media, const char* name, std::string& value) {
  const std::string key = std::string("\n    ") + name + ":";
  const size_t at = media.find(key);
  if (at == std::string::npos) return false;
  const size_t start = media.find_first_not_of(' ', at + key.size());
  const size_t end = media.find('\n', at + key.size());
  value = start == std::string::npos || start >= end ? std::string() : media.substr(start, end - start);
  return value.compare(0, 2, "NO") != 0;
}

bool Listed(const std::string& media, const char* name) {
  std::string value;
  return Listed(media, name, value);
}

bool Mentions(const std::string& value, const char* word) {
  std::string lower = value;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower.find(word) != std::string::npos;
}

uint64_t Limit(const char* name, uint64_t fallback) {
  try {
    return cv::utils::getConfigurationParameterSizeT(name, fallback);
  } catch (const std::exception&) {
    return fallback;  // the library itself failed to start with such a value
  }
}

LibraryCodecs Detect() {
  LibraryCodecs library;
  const std::string information = cv::getBuildInformation();
  const size_t start = information.find("Media I/O:");
  const size_t end = information.find("Video I/O:", start);
  const std::string media = start == std::string::npos ? std::string() : information.substr(start, end - start);
  std::string value;
  library.jpeg = Listed(media, "JPEG");
  library.webp = Listed(media, "WEBP");
  library.avif = Listed(media, "AVIF");
  library.tiff = Listed(media, "TIFF");
  if (Listed(media, "PNG", value)) {
    library.spng = Mentions(value, "spng");
    library.png = !library.spng;
  } else {
    library.png = false;
  }
  library.openjpeg = Listed(media, "JPEG 2000", value) && Mentions(value, "openjpeg");
  library.jasper = Listed(media, "JPEG 2000", value) && Mentions(value, "jasper");
  library.gdal = Listed(media, "GDAL");
  library.dicom = Listed(media, "GDCM");
  // The codecs built into the library are listed when their options exist.
  const auto builtIn = [&media](const char* name) {
    std::string listed;
    return media.find(std::string("\n    ") + name + ":") == std::string::npos || Listed(media, name, listed);
  };
  library.hdr = builtIn("HDR");
  library.sunras = builtIn("SUNRASTER");
  library.pxm = builtIn("PXM");
  library.pfm = builtIn("PFM");
  library.exr = Listed(media, "OpenEXR", value);
  if (library.exr) {
    // Off by default only for the OpenEXR the library builds itself.
    try {
      library.exrEnabled =
          cv::utils::getConfigurationParameterBool("OPENCV_IO_ENABLE_OPENEXR", value.compare(0, 5, "build") != 0);
    } catch (const std::exception&) {
      library.exrEnabled = false;
    }
  }
  library.maxWidth = Limit("OPENCV_IO_MAX_IMAGE_WIDTH", library.maxWidth);
  library.maxHeight = Limit("OPENCV_IO_MAX_IMAGE_HEIGHT", library.maxHeight);
  library.maxPixels = Limit("OPENCV_IO_MAX_IMAGE_PIXELS", library.maxPixels);
  return library;
}

}  // namespace

const LibraryCodecs& RunningLibrary() {
  static const LibraryCodecs library = Detect();
  return library;
}

}  // namespace Velmora::ImgCodecs
