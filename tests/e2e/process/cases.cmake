# End-to-end cases of /Process (included by CMakeLists.txt); all run process/process.masm.

# A python3 child checks its argv and descriptors.
mrvm_e2e_case(process_argv BOTH MASM process/process.masm EXIT 0 CONTAINS "argv checked" DRIVER process/argv.py)
# sh -c "exit 7" through PATH; its code comes back.
mrvm_e2e_case(process_exit_code BOTH MASM process/process.masm EXIT 0 STDOUT process/seven.out ARGS seven)
# A line through cat's pipes, then exit(5) as its code.
mrvm_e2e_case(process_cat BOTH MASM process/process.masm EXIT 0 STDOUT process/cat.out ARGS cat)
# Refusals: bad and early waits, a redirect without stdout, a second create, a read past the end.
mrvm_e2e_case(process_edges BOTH MASM process/process.masm EXIT 0 STDOUT process/edges.out ARGS edges)
# A child created stopped is in state T until raise(18) runs it; Quillon
# starts no child stopped (suspend.quillon.out: it has ended and is gone).
mrvm_e2e_case(process_suspend BOTH MASM process/process.masm EXIT 0 STDOUT process/suspend.out ARGS suspend)
# A child reading its input to the end ends once its /Process object is
# gone: no descriptor of the parent's end of that pipe stays in the child.
mrvm_e2e_case(process_stdin BOTH MASM process/process.masm EXIT 0 STDOUT process/stdin.out ARGS stdin)
