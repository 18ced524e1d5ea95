# tq_juce_hosting(TARGET): a program that loads the plugins the way a host
# does, through JUCE's own hosting (the validator, the editor bench). It
# compiles the JUCE modules once more, with hosting on and no plugin client,
# so it shares nothing with the product's code and sees the plugins as any
# host would.
function(tq_juce_hosting target)
    target_link_libraries(${target} PRIVATE
        juce::juce_audio_processors
        juce::juce_gui_extra
        juce::juce_recommended_config_flags
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS) # Debian's JUCE reads images with the system's libpng and libjpeg
    target_compile_definitions(${target} PRIVATE
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LV2=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_STANDALONE_APPLICATION=1
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)
endfunction()
