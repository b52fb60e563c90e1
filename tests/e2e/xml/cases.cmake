# End-to-end cases of /XmlObject and the JSON conversions (included by CMakeLists.txt).
mrvm_e2e_case(xml_edit MASM xml/edit.masm EXIT 0 STDOUT xml/edit.out)
# A DOCTYPE with an internal subset printed as read; forbidden character
# references refused.
mrvm_e2e_case(xml_references MASM xml/references.masm EXIT 0 STDOUT xml/references.out)
