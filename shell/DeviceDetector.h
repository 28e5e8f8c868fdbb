#pragma once

// Device and system tests over the emulated device profile (phone or tablet).
// Meant for the main thread, like the screens that ask.
class DeviceDetector {
public:
    DeviceDetector() = delete;

    static bool isIpad();      // the tablet profile
    static bool isIphone5();   // a phone whose main screen is taller than 480 points
    static bool isIphone4();   // neither of the above
    static float systemVersion(); // the leading number of the system version text ("10.3.1" -> 10.3)
};
