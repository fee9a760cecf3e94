# What the checks of the source tree share (CheckLayers.cmake, CheckListed.cmake).

# apkinfo_fail_listing(ITEMS HEADING): when the list ITEMS is not empty, fails
# with "N HEADING:" and one item a line.
function(apkinfo_fail_listing items heading)
  if(items)
    list(LENGTH items count)
    string(REPLACE ";" "\n  " text "${items}")
    message(FATAL_ERROR "${count} ${heading}:\n  ${text}")
  endif()
endfunction()
