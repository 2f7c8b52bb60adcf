# korrin-make-image: numbers, output names, and writing whole or not at all.
set(make_image $<TARGET_FILE:korrin-make-image>)
function(make_image_case row)
  korrin_program_case(make_image ${row} ${ARGN})
endfunction()
set(bytes_limit "--payload-bytes needs a decimal number from 0 to 67108864")

make_image_case(help                  0 --stdout "--payload-bytes N"                     -- ${make_image} --help)
make_image_case(refuses_a_bad_version 2 --stderr "--version needs MAJOR.MINOR" --absent x.bin -- ${make_image} x.bin --version 256.0)
make_image_case(leading_zero_is_decimal 0 --stdout "payload 10 bytes in 1 blocks"        -- ${make_image} fw.bin --payload-bytes 010)
make_image_case(hex_refused           2 --stderr "${bytes_limit}" --absent fw.bin        -- ${make_image} fw.bin --payload-bytes 0x10)
make_image_case(leading_space_refused 2 --stderr "${bytes_limit}"                        -- ${make_image} fw.bin --payload-bytes " 5")
make_image_case(seed_in_hex_refused   2 --stderr "--seed needs a whole number in decimal" -- ${make_image} fw.bin --seed 0x1)
make_image_case(option_given_twice    2 --stderr "--payload-bytes may be given once"
                -- ${make_image} fw.bin --payload-bytes 10 --payload-bytes 20)
make_image_case(empty_output_name     2 --stderr "the output name is empty"              -- ${make_image} @EMPTY@)
make_image_case(no_output_name        2 --stderr "no output path given"                  -- ${make_image} --seed 3)

# Where the image goes: refused at once with the reason, nothing left behind.
make_image_case(output_is_a_fifo      1 --prepare fifo:f.bin --stderr "cannot write the image f.bin: a FIFO" -- ${make_image} f.bin)
make_image_case(output_is_a_directory 1 --prepare dir:d.bin --stderr "cannot write the image d.bin: a directory"
                -- ${make_image} d.bin)
make_image_case(output_is_a_device    1 --prepare link:null.bin=/dev/null --stderr "null.bin: a character device"
                -- ${make_image} null.bin)
make_image_case(folder_missing        1 --stderr "cannot write the image nowhere/fw.bin: no such folder"
                -- ${make_image} nowhere/fw.bin)
make_image_case(folder_read_only      1 --prepare readonly-dir:ro --stderr "cannot write the image ro/fw.bin: permission denied"
                --absent ro/fw.bin -- ${make_image} ro/fw.bin)
make_image_case(disk_fills_up         1 --file-size-limit 16 --stderr "cannot write the image fw.bin: larger than this process may write"
                --absent fw.bin -- ${make_image} fw.bin --payload-bytes 100000)
make_image_case(disk_fills_up_over_an_old_image 1 --prepare image:fw.bin --file-size-limit 16 --unchanged fw.bin
                --stderr "cannot write the image fw.bin" -- ${make_image} fw.bin --payload-bytes 100000)
make_image_case(replaces_a_regular_file 0 --prepare file:fw.bin --stdout "wrote fw.bin: version 1.0, payload 10000 bytes"
                -- ${make_image} fw.bin)
make_image_case(relative_name_in_a_folder_deeper_than_the_path_limit 0 --deep --exists fw.bin
                -- ${make_image} fw.bin)

# Standard output that cannot take the line.
make_image_case(output_to_a_full_disk   1 --stdout-to full --exists fw.bin
                --stderr "cannot write to standard output: no space left" -- ${make_image} fw.bin)
make_image_case(output_to_a_closed_pipe 1 --stdout-to closed --stderr "cannot write to standard output: the reader has gone"
                -- ${make_image} fw.bin)
