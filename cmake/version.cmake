# OMBRIN_VERSION is a semantic version (1.2.3, 1.2.3-rc.1, 1.2.3+build.7), as the updater and the release
# tool read it; project() takes only numbers and Debian packages have their own version syntax.

# Reads `text` as a semantic version and sets, in the caller's scope:
#   <prefix>_NUMERIC  MAJOR.MINOR.PATCH, for project()
#   <prefix>_DEBIAN   the package version: the pre-release follows a "~" (1.0.0-rc.1 is 1.0.0~rc.1), so that
#                     a pre-release sorts before its release
#   <prefix>_STABLE   TRUE without a pre-release part
#   <prefix>_ERROR    why `text` is not a semantic version; empty when it is one
function(ombrin_read_version text prefix)
  set(numeric "")
  set(debian "")
  set(stable FALSE)
  set(error "")
  if(NOT text MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)(-([0-9A-Za-z.-]+))?(\\+([0-9A-Za-z.-]+))?$")
    set(error "`${text}` is not a semantic version (like 1.2.3 or 1.2.3-rc.1)")
  else()
    set(core "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
    set(pre "${CMAKE_MATCH_5}")
    set(has_pre "${CMAKE_MATCH_4}")
    set(build "${CMAKE_MATCH_7}")
    set(has_build "${CMAKE_MATCH_6}")
    # Empty identifiers, and leading zeros in numbers other than build metadata, break the semver rules.
    if(core MATCHES "(^|\\.)0[0-9]")
      set(error "`${text}` is not a semantic version: a number has a leading zero")
    elseif(has_pre AND pre MATCHES "(^|\\.)(\\.|$)")
      set(error "`${text}` is not a semantic version: the pre-release has an empty part")
    elseif(has_pre AND pre MATCHES "(^|\\.)0[0-9]+(\\.|$)")
      set(error "`${text}` is not a semantic version: a pre-release number has a leading zero")
    elseif(has_build AND build MATCHES "(^|\\.)(\\.|$)")
      set(error "`${text}` is not a semantic version: the build metadata has an empty part")
    else()
      set(numeric "${core}")
      set(debian "${core}")
      if(has_pre)
        string(APPEND debian "~${pre}")
      else()
        set(stable TRUE)
      endif()
      if(has_build)
        string(APPEND debian "+${build}")
      endif()
    endif()
  endif()
  set(${prefix}_NUMERIC "${numeric}" PARENT_SCOPE)
  set(${prefix}_DEBIAN "${debian}" PARENT_SCOPE)
  set(${prefix}_STABLE ${stable} PARENT_SCOPE)
  set(${prefix}_ERROR "${error}" PARENT_SCOPE)
endfunction()
