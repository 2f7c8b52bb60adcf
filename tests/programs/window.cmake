# korrin-hid without a display it can use: one line, status 2. The test
# environment chooses the offscreen platform for Qt; these rows clear it.
set(window $<TARGET_FILE:korrin-hid>)
set(no_platform --unset QT_QPA_PLATFORM --unset WAYLAND_DISPLAY)

korrin_program_case(window no_display 2 ${no_platform} --unset DISPLAY --stderr-lines 1
                    --stderr "korrin-hid: no display" --stderr "use korrin-hid-console" -- ${window})
korrin_program_case(window display_cannot_be_reached 2 ${no_platform} --env DISPLAY=:4711 --stderr-lines 1
                    --stderr "korrin-hid: cannot reach the display :4711" --stderr "use korrin-hid-console"
                    -- ${window})
korrin_program_case(window wayland_display_cannot_be_reached 2 --unset QT_QPA_PLATFORM --unset DISPLAY
                    --env WAYLAND_DISPLAY=korrin-no-such-display --stderr-lines 1
                    --stderr "cannot reach the display korrin-no-such-display" -- ${window})
