# End-to-end cases of the objects group (included by CMakeLists.txt).
mrvm_e2e_case(objects_new BOTH MASM objects/new.masm EXIT 0 STDOUT objects/new.out)
mrvm_e2e_case(objects_new_empty_class BOTH MASM objects/new_empty_class.masm EXIT 1
  CONTAINS "Exception:/NullPointerException")
mrvm_e2e_case(objects_new_not_a_class BOTH MASM objects/new_not_a_class.masm EXIT 1
  CONTAINS "Exception:/NullPointerException")
mrvm_e2e_case(objects_construct BOTH MASM objects/construct.masm EXIT 0 STDOUT objects/construct.out)
mrvm_e2e_case(objects_construct_empty_class BOTH MASM objects/construct_empty_class.masm EXIT 1
  CONTAINS "Exception:/NullPointerException")
mrvm_e2e_case(objects_new_caught BOTH MASM objects/new_caught.masm EXIT 0 STDOUT objects/new_caught.out)
mrvm_e2e_case(objects_finalize_on_last_drop BOTH MASM objects/finalize_on_last_drop.masm EXIT 0
  STDOUT objects/finalize_on_last_drop.out)
mrvm_e2e_case(objects_move_value_release_order BOTH MASM objects/move_value_release_order.masm EXIT 0
  STDOUT objects/move_value_release_order.out)
mrvm_e2e_case(objects_move_release_order BOTH MASM objects/move_release_order.masm EXIT 0
  STDOUT objects/move_release_order.out)
mrvm_e2e_case(objects_frame_object_lifetime BOTH MASM objects/frame_object_lifetime.masm EXIT 0
  STDOUT objects/frame_object_lifetime.out)
mrvm_e2e_case(objects_receiver_lifetime BOTH MASM objects/receiver_lifetime.masm EXIT 0
  STDOUT objects/receiver_lifetime.out)
mrvm_e2e_case(objects_release_at_loop_head BOTH MASM objects/release_at_loop_head.masm EXIT 0
  STDOUT objects/release_at_loop_head.out)
mrvm_e2e_case(objects_receiver_frame_object BOTH MASM objects/receiver_frame_object.masm EXIT 0
  STDOUT objects/receiver_frame_object.out)
mrvm_e2e_case(objects_locals_after_release BOTH MASM objects/locals_after_release.masm EXIT 0
  STDOUT objects/locals_after_release.out)
mrvm_e2e_case(objects_pushed_argument_lifetime BOTH MASM objects/pushed_argument_lifetime.masm EXIT 0
  STDOUT objects/pushed_argument_lifetime.out)
mrvm_e2e_case(objects_operator_release_order BOTH MASM objects/operator_release_order.masm EXIT 0
  STDOUT objects/operator_release_order.out)
mrvm_e2e_case(objects_frame_objects_across_pages BOTH MASM objects/frame_objects_across_pages.masm EXIT 0
  STDOUT objects/frame_objects_across_pages.out)
mrvm_e2e_case(objects_return_release_into_run MASM objects/return_release_into_run.masm EXIT 0
  STDOUT objects/return_release_into_run.out)
mrvm_e2e_case(objects_return_moved_local BOTH MASM objects/return_moved_local.masm EXIT 0
  STDOUT objects/return_moved_local.out)
