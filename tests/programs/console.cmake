# korrin-hid-console, on the host: no device is needed for these rows.
set(console $<TARGET_FILE:korrin-hid-console>)
function(console_case row)
  korrin_program_case(console ${row} ${ARGN})
endfunction()
string(REPEAT x 300 long_name)
set(limit "--count needs a whole number from 1 to 1000000000")

# The command line.
console_case(help                 0 --stdout "--count N" --stdout "Exit status"   -- ${console} --help)
console_case(count_zero           2 --stderr "${limit}: \"0\"" --empty-stdout    -- ${console} --count 0)
console_case(count_negative       2 --stderr "${limit}: \"-3\"" --empty-stdout   -- ${console} --count -3)
console_case(count_plus           2 --stderr "${limit}: \"+3\"" --empty-stdout   -- ${console} --count +3)
console_case(count_not_a_number   2 --stderr "${limit}: \"3x\"" --empty-stdout   -- ${console} --count 3x)
console_case(count_leading_space  2 --stderr "${limit}: \" 5\"" --empty-stdout   -- ${console} --count " 5")
console_case(count_leading_tab    2 --stderr "${limit}: \"\t7\"" --empty-stdout  -- ${console} --count "\t7")
console_case(count_out_of_range   2 --stderr "${limit}: \"1000000001\""          -- ${console} --count 1000000001)
console_case(count_given_twice    2 --stderr "--count may be given once"         -- ${console} --count 1 --count 2)
console_case(count_without_number 2 --stderr "--count needs a number" --empty-stdout -- ${console} --count)
console_case(unknown_option       2 --stderr "unknown option --verbose" --empty-stdout -- ${console} --verbose)
console_case(two_images           2 --stderr "only one image" --empty-stdout     -- ${console} a.bin b.bin)
console_case(empty_image_name     2 --stderr "the image name is empty" --empty-stdout -- ${console} @EMPTY@)

# The image given, refused with the window's text and the system's reason.
console_case(missing_image        2 --stderr "/no/such/fw.bin: Cannot open the file: no such file" --empty-stdout
             -- ${console} /no/such/fw.bin)
console_case(image_is_a_directory 2 --prepare dir:d.bin --stderr "d.bin: Cannot open the file: a directory"
             -- ${console} d.bin)
console_case(image_is_a_fifo      2 --prepare fifo:f.bin --stderr "f.bin: Cannot open the file: a FIFO"
             -- ${console} f.bin)
console_case(image_is_a_device    2 --prepare link:null.bin=/dev/null
             --stderr "null.bin: Cannot open the file: a character device" -- ${console} null.bin)
console_case(image_link_loop      2 --prepare loop:l.bin --stderr "l.bin: Cannot open the file: a loop of symbolic links"
             -- ${console} l.bin)
console_case(image_unreadable     2 --prepare unreadable:u.bin --stderr "u.bin: Cannot open the file: permission denied"
             -- ${console} u.bin)
console_case(image_name_too_long  2 --stderr "Cannot open the file: the name is longer than the system allows"
             -- ${console} ${long_name}.bin)
console_case(image_held_by_another_program 2 --prepare held:h.bin
             --stderr "h.bin: Cannot open the file: in use by another program (pid @HOLDER@)" -- ${console} h.bin)
console_case(image_too_short      2 --prepare file:s.bin
             --stderr "s.bin: This file is not a firmware image for this device: 13 bytes, shorter than the 196-byte header"
             -- ${console} s.bin)
console_case(not_a_bin_file       2 --stderr "This is not a firmware file" --empty-stdout
             -- ${console} ${CMAKE_CURRENT_SOURCE_DIR}/CMakeLists.txt)
# A FIFO would block an open: the extension is refused before any.
console_case(extension_checked_before_opening 2 --prepare fifo:fw.BIN --stderr "This is not a firmware file"
             -- ${console} fw.BIN)

# Waiting: one line at start, and what the end of the wait means.
console_case(start_line_names_the_image 0 --prepare image:fw.bin --signal TERM --empty-stdout --stderr-lines 1
             --stderr "image fw.bin, version 1.2, 3 blocks" --stderr "waiting for devices of vendor 0x16D0"
             -- ${console} fw.bin)
console_case(start_line_default_image_missing 0 --signal TERM --stderr-lines 1
             --stderr "image 140806a_Tamsk_v1_0_enc.bin cannot be used (no such file)"
             --stderr "waiting for devices of vendor 0x16D0"
             -- ${console})
console_case(start_line_default_image_unusable 0 --prepare file:140806a_Tamsk_v1_0_enc.bin --signal TERM
             --stderr "image 140806a_Tamsk_v1_0_enc.bin cannot be used (13 bytes, shorter than the 196-byte header)"
             -- ${console})
console_case(relative_image_in_a_folder_deeper_than_the_path_limit 0 --deep --prepare image:fw.bin --signal TERM
             --stderr "image fw.bin, version 1.2, 3 blocks" -- ${console} fw.bin)
console_case(sigterm_while_searching 0 --signal TERM --empty-stdout -- ${console})
console_case(sigint_while_searching  0 --signal INT --empty-stdout -- ${console})
console_case(interrupted_before_the_count 1 --prepare image:fw.bin --signal TERM
             --stderr "(ending after 1 update)" -- ${console} fw.bin --count 1)

# Standard output that cannot take what is written.
console_case(output_to_a_full_disk   1 --stdout-to full --stderr "to standard output: no space left"
             -- ${console} --help)
console_case(output_to_a_closed_pipe 1 --stdout-to closed --stderr "to standard output: the reader has gone"
             -- ${console} --help)
