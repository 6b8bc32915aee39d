// The analog probe settings that an_set.dat keeps: the identity texts the file is recognised by,
// the comment of each probe and the scaling and display settings of each pin. Declared here, with
// the settings files, so that reading them needs no device object; the probe object
// (devices/orv_usb_probe_object.h) carries them beside its devices and readings.
#pragma once

#include <QString>
#include <cstdint>

#include "common/indexed_array.h"

namespace kestrine {

struct ProbeSettings {
  // Probes 0..8 and pins 0..48 (pin 6j + k is input k of probe j); the top element of each array
  // is stored in an_set.dat but never shown.
  using ProbeTexts = IndexedArray<QString, 9>;
  using PinInts = IndexedArray<int32_t, 49>;
  using PinReals = IndexedArray<double, 49>;
  using PinTexts = IndexedArray<QString, 49>;

  QString Application_title2;
  QString Copy_light2;
  ProbeTexts AN_ch_comment;
  PinTexts AN_pin_comment;
  PinReals AN_pin_multiply;
  PinReals AN_pin_addition;
  PinInts AN_pin_analysis;
  PinInts AN_pin_round_On;
  PinInts AN_pin_round_value;
  PinInts AN_pin_Font_size;
  PinInts AN_pin_FontColor;
  PinInts AN_pin_BackColor;
};

}  // namespace kestrine
