// The PC key codes the programs see: ASCII codes, and minus the scan code for keys
// that have no ASCII code.
#pragma once

namespace dorv::platform::keys {

constexpr int kBackspace = 8;
constexpr int kTab = 9;
constexpr int kEnter = 13;
constexpr int kEsc = 27;
constexpr int kShiftTab = -15;
constexpr int kAltR = -19;
constexpr int kAltC = -46;
constexpr int kHome = -71;
constexpr int kUp = -72;
constexpr int kPgUp = -73;
constexpr int kLeft = -75;
constexpr int kRight = -77;
constexpr int kEnd = -79;
constexpr int kDown = -80;
constexpr int kPgDn = -81;
constexpr int kIns = -82;
constexpr int kDel = -83;

}  // namespace dorv::platform::keys
