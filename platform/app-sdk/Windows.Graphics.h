// The Windows.Graphics value types that the windowing API takes and gives.
#pragma once

#include <cstdint>

namespace winrt::Windows::Graphics {

struct PointInt32 {
    std::int32_t X = 0;
    std::int32_t Y = 0;
    friend bool operator==(const PointInt32&, const PointInt32&) = default;
};

struct SizeInt32 {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    friend bool operator==(const SizeInt32&, const SizeInt32&) = default;
};

struct RectInt32 {
    std::int32_t X = 0;
    std::int32_t Y = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    friend bool operator==(const RectInt32&, const RectInt32&) = default;
};

}  // namespace winrt::Windows::Graphics
