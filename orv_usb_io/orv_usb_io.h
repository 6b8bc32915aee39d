// Exports of liborv_usb_io.so, the digital I/O driver library. The library keeps no state: every
// array belongs to the caller and is passed as a pointer to its element 0 on each call.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Mode value of search_USBIO that selects the validating search; any other value is the plain
// search. It spells the digital I/O vendor and first product ID (0x1352, 0x0120).
#define ORV_USBIO_VALIDATE 0x13520120

int32_t search_USBIO(int32_t* handles, int32_t* channel_map, int32_t n, int32_t* in_len,
                     int32_t* out_len, int32_t mode);
int32_t recive_USBIO(const int32_t* handles, const int32_t* channel_map, int32_t count,
                     const int32_t* in_len, const int32_t* out_len, int32_t* port_bytes,
                     int32_t* port_bits, const int32_t* start_bit, const int32_t* data_length,
                     int32_t* make_data, int32_t* make_bits, const int32_t* bit_reverse,
                     const int32_t* bit_turn);
int32_t dataCalculation_USBIO(const int32_t* channel_map, int32_t count, double* value,
                              const double* multiply, const double* addition,
                              const int32_t* conversion, const int32_t* round_on,
                              const int32_t* round_value, const int32_t* make_data,
                              const int32_t* make_bits, const int32_t* start_bit,
                              const int32_t* data_length);
int32_t setting_write_USBIO(const int32_t* handles, int32_t count, const int32_t* in_len,
                            const int32_t* out_len);
int32_t close_USBIO(int32_t handle);
int32_t close_All_USBIO(int32_t* handles, int32_t count);
double ov_usbio_Version(char* buffer);

#ifdef __cplusplus
}
#endif
