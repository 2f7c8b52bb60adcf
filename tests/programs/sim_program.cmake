# korrin-sim-program: the capture checked before the run, what a failed step
# shows, and faults that never came about.
set(sim_program $<TARGET_FILE:korrin-sim-program>)
function(sim_program_case row)
  korrin_program_case(sim_program ${row} ${ARGN})
endfunction()

sim_program_case(help                 0 --stdout "--capture FILE"                           -- ${sim_program} --help)
sim_program_case(no_image             2 --stderr "no image given"                           -- ${sim_program})
sim_program_case(empty_image_name     2 --stderr "the image name is empty"                  -- ${sim_program} @EMPTY@)
sim_program_case(image_missing        2 --stderr "cannot use the image fw.bin: no such file" --empty-stdout
                 -- ${sim_program} fw.bin)
sim_program_case(image_held_by_another_program 2 --prepare held:h.bin
                 --stderr "cannot use the image h.bin: in use by another program (pid @HOLDER@)" -- ${sim_program} h.bin)
sim_program_case(fail_write_zero      2 --stderr "--fail-write needs a whole number from 1"  -- ${sim_program} fw.bin --fail-write 0)
sim_program_case(remove_before_block_not_a_number 2 --stderr "--remove-before-block needs a block number from 0"
                 -- ${sim_program} fw.bin --remove-before-block 0x1)
sim_program_case(option_given_twice   2 --stderr "--capture may be given once"
                 -- ${sim_program} fw.bin --capture a --capture b)

# The capture's name, checked before anything runs.
sim_program_case(capture_is_a_fifo    2 --prepare image:fw.bin --prepare fifo:cap --empty-stdout
                 --stderr "cannot write the capture cap: a FIFO" -- ${sim_program} fw.bin --capture cap)
sim_program_case(capture_is_a_directory 2 --prepare image:fw.bin --prepare dir:cap --empty-stdout
                 --stderr "cannot write the capture cap: a directory" -- ${sim_program} fw.bin --capture cap)
sim_program_case(capture_folder_missing 2 --prepare image:fw.bin --empty-stdout
                 --stderr "cannot write the capture nowhere/cap: no such folder" -- ${sim_program} fw.bin --capture nowhere/cap)
sim_program_case(capture_written      0 --prepare image:fw.bin --stdout "capture written to cap" --exists cap
                 -- ${sim_program} fw.bin --capture cap)

# What a failed step shows (writes: 1 version query, 2 image info, 3-5
# blocks 0-2, 6 end, 7 CRC request, 8 version query).
sim_program_case(failed_final_version_query 0 --prepare image:fw.bin --stdout "ReadInfo: failed" --stdout "no versions read"
                 -- ${sim_program} fw.bin --fail-write 8)
sim_program_case(crc_request_not_sent 1 --prepare image:fw.bin --stdout "QueryCrc: the request was not sent"
                 -- ${sim_program} fw.bin --fail-write 7)
sim_program_case(removed_before_block_1 1 --prepare image:fw.bin --stdout "WriteBlock 1: address 63, 4032 bytes: failed"
                 --stdout "transfer stopped at block 1 (blocks 0 to 2)"
                 -- ${sim_program} fw.bin --remove-before-block 1)
sim_program_case(write_fault_never_came 0 --prepare image:fw.bin
                 --stderr "the fault did not happen: write 9 never came (the device got 8)" -- ${sim_program} fw.bin --fail-write 9)
sim_program_case(removal_fault_never_came 0 --prepare image:fw.bin
                 --stderr "the fault did not happen: block 3 was never sent" -- ${sim_program} fw.bin --remove-before-block 3)

# Standard output that cannot take the report.
sim_program_case(output_to_a_full_disk   2 --prepare image:fw.bin --stdout-to full
                 --stderr "cannot write to standard output: no space left" -- ${sim_program} fw.bin)
sim_program_case(output_to_a_closed_pipe 2 --prepare image:fw.bin --stdout-to closed
                 --stderr "cannot write to standard output: the reader has gone" -- ${sim_program} fw.bin)
