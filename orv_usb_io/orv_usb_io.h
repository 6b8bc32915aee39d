// Exports of liborv_usb_io.so, the digital I/O driver library. Every array belongs to the caller
// and is passed as a pointer to its element 0 on each call. The only state the library keeps is,
// per open device a read cycle has exchanged with, its recent reply times, a request of its that
// missed its deadline, and a writer thread where the kernel refuses io_uring (a hidraw write
// blocks for its whole USB transfer); close_USBIO and close_All_USBIO drop it with the handle.
// Any thread may call the exports; calls on the same handles are made one at a time.
//
// Every exchange with a device ends: a reply must arrive within a few hundred milliseconds and
// after at most 16 replies with another tag. A failed exchange leaves the caller's arrays as they
// were; an unplugged device neither hangs nor ends the process. Devices whose report lengths are
// below 65 bytes are not opened. Loops over channels never go past channel 16, and no bit outside
// 0..127 of the bit arrays is read or written.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Mode value of search_USBIO that selects the validating search; any other value is the plain
// search. It spells the digital I/O vendor and first product ID (0x1352, 0x0120).
#define ORV_USBIO_VALIDATE 0x13520120

// Consecutive failed port reads after which recive_watch_USBIO takes a channel for lost.
#define ORV_USBIO_LOST_AFTER 3

// Sets slots 0..n to -1 (without closing what they held), opens up to n + 1 devices with VID
// 0x1352 and PID 0x0120/0x0121 into slots 0, 1, ... and, in the validating mode, checks each
// one's configuration and sets channel_map[device number] = slot; rejected devices are closed and
// their slot set to -1. The channel map is never cleared. Returns the number opened, rejected
// devices included; the plain search sends nothing.
int32_t search_USBIO(int32_t* handles, int32_t* channel_map, int32_t n, int32_t* in_len,
                     int32_t* out_len, int32_t mode);
// Reads the port of every channel 0..count - 1 with channel_map[c] >= 0 (request tag c), then
// extracts every such channel's bit field into make_data and make_bits. Different devices are read
// side by side, the channels of one device one after another. Each device's reply is waited for
// until a deadline from its own recent reply times (3 x the slowest of its last 8, plus 10 ms, at
// least 50 ms, at most 250 ms; 250 ms while it has none). A request that misses it stays on its
// way: later cycles send that device nothing and do not wait for it while the other devices still
// answer, and take its reply if it comes within 250 ms of the request. A device left unanswered
// that long is asked again without being waited for while the others answer. Returns 0.
int32_t recive_USBIO(const int32_t* handles, const int32_t* channel_map, int32_t count,
                     const int32_t* in_len, const int32_t* out_len, int32_t* port_bytes,
                     int32_t* port_bits, const int32_t* start_bit, const int32_t* data_length,
                     int32_t* make_data, int32_t* make_bits, const int32_t* bit_reverse,
                     const int32_t* bit_turn);
// recive_USBIO that watches each channel's health in failures[c] (caller's array, channels
// 0..16): the consecutive failed port reads of channel c. A mapped channel with failures[c] >=
// ORV_USBIO_LOST_AFTER is lost: nothing is sent to it and none of its arrays change. For the
// others a reply sets failures[c] = 0, a request that misses its deadline (or finds only replies
// with other tags) adds 1, a cycle in which that request is still on its way keeps the count (at
// least 1), and a device that is gone (closed, unplugged) sets ORV_USBIO_LOST_AFTER at once. So
// after each call failures[c] == 0 exactly when channel c's port was read in that call. A silent
// device misses three requests about 250 ms apart before it is lost, holding the other devices up
// only for the first. Fields are extracted for the
// mapped channels that are not lost after the reads. Returns the number of mapped channels
// 0..count - 1 that are lost.
int32_t recive_watch_USBIO(const int32_t* handles, const int32_t* channel_map, int32_t count,
                           const int32_t* in_len, const int32_t* out_len, int32_t* port_bytes,
                           int32_t* port_bits, const int32_t* start_bit, const int32_t* data_length,
                           int32_t* make_data, int32_t* make_bits, const int32_t* bit_reverse,
                           const int32_t* bit_turn, int32_t* failures);
// Opens, one after another, the digital I/O devices (identity and report lengths as
// search_USBIO) that are not the device behind any of handles[0..n - 1] (-1 entries ignored) and
// validates each as the validating search does. The first that passes with device number
// `number` stays open: *handle, *in_len and *out_len are set and 1 is returned. Every other
// device opened here is closed again; 0 (outputs untouched) when none is found.
int32_t attach_USBIO(int32_t number, const int32_t* handles, int32_t n, int32_t* handle,
                     int32_t* in_len, int32_t* out_len);
// Engineering values of the mapped channels 0..count - 1 from the last extraction; sends
// nothing. Returns 0.
int32_t dataCalculation_USBIO(const int32_t* channel_map, int32_t count, double* value,
                              const double* multiply, const double* addition,
                              const int32_t* conversion, const int32_t* round_on,
                              const int32_t* round_value, const int32_t* make_data,
                              const int32_t* make_bits, const int32_t* start_bit,
                              const int32_t* data_length);
// Writes the configuration block into the device of every slot 0..count - 1 that is not -1;
// returns the number whose reply arrived.
int32_t setting_write_USBIO(const int32_t* handles, int32_t count, const int32_t* in_len,
                            const int32_t* out_len);
// Closes the handle unless it is -1, once its writer thread, if any, has ended. Returns 0.
int32_t close_USBIO(int32_t handle);
// Closes every handle of slots 0..count - 1 that is not -1 and sets the slot to -1. Returns 0.
int32_t close_All_USBIO(int32_t* handles, int32_t count);
// The median of the device's recent reply times in milliseconds (from a request's write to its
// reply), so a caller can name a slow device; -1 while the handle has had no reply.
double reply_time_USBIO(int32_t handle);
// The pipelined read cycle, for a caller that keeps up to two requests per device on their way and
// matches each reply to its request by its tag. Sends a port read tagged tags[c] to the device of
// every channel c < count with channel_map[c] >= 0 and tags[c] in 0..255, waiting neither for the
// write nor for the reply: results[c] = 1 sent, 0 not sent now (to be tried again), -1 the device
// is gone. Returns the number sent.
int32_t pipe_send_USBIO(const int32_t* handles, const int32_t* channel_map, int32_t count,
                        const int32_t* in_len, const int32_t* out_len, const int32_t* tags,
                        int32_t* results);
// Waits up to timeout_us for a reply of any mapped channel's device, then up to drain_us more so
// the others' replies are taken with it. Returns 1 when a reply can be taken, else 0.
int32_t pipe_wait_USBIO(const int32_t* handles, const int32_t* channel_map, int32_t count,
                        int32_t timeout_us, int32_t drain_us);
// Takes the next reply of every mapped channel's device without waiting: tags[c] = its tag and
// port_bytes[c] = its port byte; tags[c] = -1 when none is there, -2 when the device is gone.
// Returns the number of replies taken.
int32_t pipe_take_USBIO(const int32_t* handles, const int32_t* channel_map, int32_t count,
                        const int32_t* in_len, const int32_t* out_len, int32_t* tags,
                        int32_t* port_bytes);
// Stores port_bytes[c] as the bits of every mapped channel c < count with read[c] != 0, then
// extracts the bit field of every mapped channel, as a read cycle does after its reads. Returns 0.
int32_t extract_USBIO(const int32_t* channel_map, int32_t count, const int32_t* read,
                      int32_t* port_bytes, int32_t* port_bits, const int32_t* start_bit,
                      const int32_t* data_length, int32_t* make_data, int32_t* make_bits,
                      const int32_t* bit_reverse, const int32_t* bit_turn);
// Writes "Ver1.00" and a zero byte (8 bytes; the rest of the buffer stays). Returns 0.
double ov_usbio_Version(char* buffer);

#ifdef __cplusplus
}
#endif
