#pragma once

namespace tq::app::keys
{
// Keys of the standalone application's settings file.
inline constexpr const char* deviceSetup = "zararOetup";
inline constexpr const char* muteInput = "shouldMuteInput";
inline constexpr const char* processorState = "filterState";
inline constexpr const char* windowX = "windowX";
inline constexpr const char* windowY = "windowY";
inline constexpr const char* lastStateFile = "lastStateFile";
} // namespace tq::app::keys
