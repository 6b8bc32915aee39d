// Exports of liborv_usb_probe.so, the analog probe driver library. Stateless like orv_usb_io:
// every array belongs to the caller.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Status byte of every valid probe reply; the device object passes it to the search.
#define ORV_USBPROBE_STATUS_OK 0x65

int32_t search_USBProbe(int32_t* handles, int32_t* channel_map, int32_t n, int32_t* in_len,
                        int32_t* out_len, int32_t expected_status);
int32_t recive_USBProbe(const int32_t* handles, const int32_t* channel_map, int32_t count,
                        const int32_t* in_len, const int32_t* out_len, int32_t* raw,
                        int32_t max_pin, int32_t pins);
int32_t dataCalculation_USBProbe(const int32_t* channel_map, int32_t count, double* values,
                                 const double* multiply, const double* addition,
                                 const int32_t* round_on, const int32_t* round_value,
                                 const int32_t* raw, int32_t max_pin, int32_t pins);
int32_t close_USBProbe(int32_t handle);
int32_t close_All_USBProbe(int32_t* handles, int32_t count);
double ov_usbprobe_Version(char* buffer);

#ifdef __cplusplus
}
#endif
