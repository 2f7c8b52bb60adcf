# korrin-hid-demo: its command line, the files it writes and will not
# overwrite, and displays it cannot use. Rows that run the scenario pass
# --offscreen, or clear the display variables, whatever the environment.
set(demo $<TARGET_FILE:korrin-hid-demo>)
set(image 140806a_Tamsk_v1_0_enc.bin)
function(demo_case row)
  korrin_program_case(demo ${row} ${ARGN})
endfunction()

demo_case(help                    0 --stdout "--screenshot FILE"                          -- ${demo} --help)
demo_case(unknown_argument        2 --stderr "unknown argument \"--slow\""                -- ${demo} --slow)
demo_case(screenshot_without_file 2 --stderr "--screenshot needs a file" --absent ${image} -- ${demo} --screenshot)
demo_case(screenshot_empty_name   2 --stderr "--screenshot needs a file"                  -- ${demo} --screenshot @EMPTY@)
demo_case(screenshot_folder_missing 2 --absent ${image}
          --stderr "cannot write the screenshot nowhere/x.png: no such folder" -- ${demo} --offscreen --screenshot nowhere/x.png)
demo_case(screenshot_is_a_directory 2 --prepare dir:pictures
          --stderr "cannot write the screenshot pictures: a directory" -- ${demo} --offscreen --screenshot pictures)
demo_case(screenshot_folder_read_only 2 --prepare readonly-dir:ro
          --stderr "cannot write the screenshot ro/x.png: permission denied" -- ${demo} --offscreen --screenshot ro/x.png)

# The user's own file under the demo's image name stays as it is.
demo_case(keeps_a_file_of_the_image_name 2 --prepare file:${image} --unchanged ${image}
          --stderr "${image} is already here and is not the demo's image" --stderr "the demo does not overwrite it"
          -- ${demo} --fast --offscreen)
demo_case(keeps_a_read_only_file_of_the_image_name 2 --prepare readonly:${image} --unchanged ${image}
          --stderr "is not the demo's image" --stderr "the demo does not overwrite it" -- ${demo} --fast --offscreen)
demo_case(uses_the_image_an_earlier_run_wrote 0 --prepare demo-image:${image} --unchanged ${image}
          --stdout "# demo image ${image} (already there)" --stdout "# scenario finished as expected"
          -- ${demo} --fast --offscreen --screenshot shot.png)

# Displays.
demo_case(no_display_runs_offscreen 0 --unset QT_QPA_PLATFORM --unset DISPLAY --unset WAYLAND_DISPLAY --exists shot.png
          --stdout "# scenario finished as expected" -- ${demo} --fast --screenshot shot.png)
demo_case(display_cannot_be_reached 2 --unset QT_QPA_PLATFORM --unset WAYLAND_DISPLAY --env DISPLAY=:4711 --stderr-lines 1
          --stderr "korrin-hid-demo: cannot reach the display :4711" --stderr "run korrin-hid-demo --offscreen" -- ${demo} --fast)

# Standard output that cannot take the log.
demo_case(output_to_a_full_disk   1 --stdout-to full --stderr "cannot write to standard output: no space left"
          -- ${demo} --fast --offscreen --screenshot shot.png)
demo_case(output_to_a_closed_pipe 1 --stdout-to closed --stderr "cannot write to standard output: the reader has gone"
          -- ${demo} --fast --offscreen --screenshot shot.png)
