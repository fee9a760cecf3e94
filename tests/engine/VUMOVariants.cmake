# The variants of the engine double (vumo.c), for the POSIX and the Windows
# build alike: "name|definition", the definition compiled in to change one
# answer or leave one export out (none for the full engine).
set(VUMO_VARIANTS
  "full|"
  "missing-vfunlockall|VUMO_OMIT_VFUNLOCKALL"
  "missing-checkcoreversion|VUMO_OMIT_CHECKCOREVERSION"
  "coreattach-0|VUMO_COREATTACH_RESULT=0"
  "checkcoreversion-0|VUMO_CHECKCOREVERSION_RESULT=0"
  "startcore-0|VUMO_STARTCORE_RESULT=0"
  "startregcore-0|VUMO_STARTREGCORE_RESULT=0")
