# End-to-end cases of /Thread and the lock classes (included by CMakeLists.txt).
mrvm_e2e_case(threads_counter BOTH MASM threads/counter.masm EXIT 0 STDOUT threads/counter.out THREADS)
mrvm_e2e_case(threads_probes BOTH MASM threads/probes.masm EXIT 0 STDOUT threads/probes.out THREADS)
mrvm_e2e_case(threads_timers BOTH MASM threads/timers.masm EXIT 0 STDOUT threads/timers.out THREADS)
mrvm_e2e_case(threads_trylock BOTH MASM threads/trylock.masm EXIT 0 STDOUT threads/trylock.out THREADS)
mrvm_e2e_case(threads_derived_fields BOTH MASM threads/derived_fields.masm EXIT 0 STDOUT threads/derived_fields.out THREADS)
mrvm_e2e_case(threads_shared_field_steps BOTH MASM threads/shared_field_steps.masm EXIT 0 STDOUT threads/shared_field_steps.out THREADS)
mrvm_e2e_case(threads_shared_local_array_stores BOTH MASM threads/shared_local_array_stores.masm EXIT 0 STDOUT threads/shared_local_array_stores.out THREADS)
mrvm_e2e_case(threads_shared_pile_moves BOTH MASM threads/shared_pile_moves.masm EXIT 0 STDOUT threads/shared_pile_moves.out THREADS)
