// The script's node entry for latency tests.
#pragma once

#include <string>

#include "platform/react-native/cxx/FieldMap.h"

namespace HalvoraCodegen {

struct HalvoraSpec_V2Config {
    std::string id;       // chosen by the script; results are stored and reported under it
    std::string content;  // the node's share link
};

// "id" -> id, "content" -> content; built once, on first use, thread-safely.
const winrt::Microsoft::ReactNative::FieldMap<HalvoraSpec_V2Config>& GetFieldMap(HalvoraSpec_V2Config*);

}  // namespace HalvoraCodegen
