// Build-time description of the plug-in for the DISTRHO Plugin Framework.
#pragma once

#define DISTRHO_PLUGIN_BRAND "Vantrel"
#define DISTRHO_PLUGIN_NAME "Vantrel ORV"
#define DISTRHO_PLUGIN_URI "https://vantrel.com/plugins/orv"
#define DISTRHO_PLUGIN_CLAP_ID "com.vantrel.orv"

// Four-character codes; frameworks that build VST3 class identifiers from
// a brand and a plug-in code read these.
#define DISTRHO_PLUGIN_BRAND_ID Vtrl
#define DISTRHO_PLUGIN_UNIQUE_ID VnOr

#define DISTRHO_PLUGIN_NUM_INPUTS 2
#define DISTRHO_PLUGIN_NUM_OUTPUTS 2
#define DISTRHO_PLUGIN_IS_RT_SAFE 1
#define DISTRHO_PLUGIN_IS_SYNTH 0

#define DISTRHO_PLUGIN_HAS_UI 1
#define DISTRHO_UI_USE_NANOVG 1
#define DISTRHO_UI_USER_RESIZABLE 1
#define DISTRHO_UI_DEFAULT_WIDTH 920
#define DISTRHO_UI_DEFAULT_HEIGHT 653

// The editor reads texts and results straight from the processing object.
#define DISTRHO_PLUGIN_WANT_DIRECT_ACCESS 1
#define DISTRHO_PLUGIN_WANT_STATE 1
#define DISTRHO_PLUGIN_WANT_FULL_STATE 1
#define DISTRHO_PLUGIN_WANT_PARAMETER_VALUE_CHANGE_REQUEST 1
#define DISTRHO_PLUGIN_WANT_PROGRAMS 0
#define DISTRHO_PLUGIN_WANT_LATENCY 0
#define DISTRHO_PLUGIN_WANT_MIDI_INPUT 0
#define DISTRHO_PLUGIN_WANT_MIDI_OUTPUT 0
// The preview plays the take where it sits on the host's timeline.
#define DISTRHO_PLUGIN_WANT_TIMEPOS 1

#define DISTRHO_PLUGIN_LV2_CATEGORY "lv2:PitchPlugin"
#define DISTRHO_PLUGIN_VST3_CATEGORIES "Fx|Pitch Shift|EQ"
#define DISTRHO_PLUGIN_CLAP_FEATURES "audio-effect", "pitch-correction", "equalizer", "stereo"
