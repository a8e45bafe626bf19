# The plug-in formats: the processing object (plugin/) and the editor (ui/)
# wrapped by DPF as VST3, LV2 (one binary, because the editor reaches the
# processing object directly), the JACK standalone and CLAP.
if(NOT ORV_UI_SOURCES)
  message(WARNING "ui/ lists no editor sources (ORV_UI_SOURCES); the plug-in formats are not built")
  return()
endif()

dpf_add_plugin(Vantrel-ORV
  TARGETS vst3 lv2 jack
  UI_TYPE opengl
  MONOLITHIC
  FILES_DSP ${ORV_PLUGIN_DSP_SOURCES}
  FILES_UI ${ORV_UI_SOURCES})

# Shared by the DSP and the editor halves: DistrhoPluginInfo.h and the
# project's own include root.
target_include_directories(Vantrel-ORV PUBLIC ${PROJECT_SOURCE_DIR}/plugin ${PROJECT_SOURCE_DIR})
target_link_libraries(Vantrel-ORV-dsp PUBLIC orv_session)
target_link_libraries(Vantrel-ORV-ui PUBLIC orv_ui_model)

# DPF's own CMake never enables JACK; without HAVE_JACK the standalone cannot
# reach a JACK server. DPF loads libjack at run time, so only its presence matters.
pkg_check_modules(JACK QUIET jack)
if(JACK_FOUND)
  target_compile_definitions(Vantrel-ORV-jack PRIVATE HAVE_JACK)
else()
  message(WARNING "libjack not found: the standalone will not connect to a JACK server")
endif()

# CLAP, assembled from DPF's internal helpers the same way it builds its
# other module formats.
dpf__add_module(Vantrel-ORV-clap)
dpf__add_plugin_main(Vantrel-ORV-clap "clap")
dpf__add_ui_main(Vantrel-ORV-clap "clap" dgl-opengl)
dpf__set_module_export_list(Vantrel-ORV-clap "clap")
target_link_libraries(Vantrel-ORV-clap PRIVATE Vantrel-ORV-dsp Vantrel-ORV-ui)
set_target_properties(Vantrel-ORV-clap PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bin/$<0:>"
  ARCHIVE_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/obj/clap/$<0:>"
  OUTPUT_NAME "Vantrel-ORV"
  PREFIX ""
  SUFFIX ".clap")

# Where the built formats land, for tests and the install script.
set(ORV_VST3_BUNDLE "${PROJECT_BINARY_DIR}/bin/Vantrel-ORV.vst3")
set(ORV_CLAP_FILE "${PROJECT_BINARY_DIR}/bin/Vantrel-ORV.clap")
set(ORV_LV2_BUNDLE "${PROJECT_BINARY_DIR}/bin/Vantrel-ORV.lv2")
