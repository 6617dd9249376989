/*
 * Maps the script's "id" and "content" keys onto HalvoraSpec_V2Config's members through one static
 * map, built on the first call and returned by reference afterwards.
 */
#include "halvora/module/v2_config.h"

namespace HalvoraCodegen {

const winrt::Microsoft::ReactNative::FieldMap<HalvoraSpec_V2Config>& GetFieldMap(HalvoraSpec_V2Config*) {
    static const winrt::Microsoft::ReactNative::FieldMap<HalvoraSpec_V2Config> map{
        {L"id", &HalvoraSpec_V2Config::id},
        {L"content", &HalvoraSpec_V2Config::content},
    };
    return map;
}

}  // namespace HalvoraCodegen
