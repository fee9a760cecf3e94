# The layers of the code, lowest first. A file may include headers of its own
# folder and of folders in lower layers, nothing else: folders on one line are
# siblings and do not include each other, and nothing includes upward.
set(APKINFO_LAYERS
  "platform"
  "common"
  "fileaccess cert"
  "zip axml cloud"
  "android"
  "signing"
  "parser"
  "api"
  "tools python")

# The public headers under include/ are the module's boundary, seen first by
# the layer that implements it: the host interface from parser/ up, the C API
# from api/ up.
set(APKINFO_PUBLIC_HEADERS
  "apkinfo/IAPKParser.h=parser"
  "apkinfo/apkinfo.h=api")

# apkinfo_layer_of(FOLDER OUT): the layer number of a top-level folder, or -1
# when it is not one of the layered folders.
function(apkinfo_layer_of folder out)
  set(rank 0)
  foreach(line IN LISTS APKINFO_LAYERS)
    string(REPLACE " " ";" names "${line}")
    if(folder IN_LIST names)
      set(${out} ${rank} PARENT_SCOPE)
      return()
    endif()
    math(EXPR rank "${rank} + 1")
  endforeach()
  set(${out} -1 PARENT_SCOPE)
endfunction()
