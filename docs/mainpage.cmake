# The main page of the API reference: the README's overview for integrators, from its start up to
# the tools (the header is the reference of what follows). cmake -DREADME=... -DOUT=... -P mainpage.cmake
file(READ ${README} text)
string(FIND "${text}" "\n## The tools\n" cut)
if(cut EQUAL -1)
  message(FATAL_ERROR "${README}: no \"## The tools\" section to end the overview at")
endif()
string(SUBSTRING "${text}" 0 ${cut} overview)
# Doxygen names the page by the first heading; {#mainpage} makes it the index.
string(REGEX REPLACE "^# ([^\n]*)" "# \\1 {#mainpage}" overview "${overview}")
# Section headings get the anchors GitHub gives them, so that the README's own links work here too.
string(REGEX MATCHALL "\n##+ [^\n]*" headings "${overview}")
foreach(h IN LISTS headings)
  string(REGEX REPLACE "^\n#+ " "" title "${h}")
  string(TOLOWER "${title}" slug)
  string(REGEX REPLACE "[^a-z0-9 _-]" "" slug "${slug}")
  string(REPLACE " " "-" slug "${slug}")
  string(REPLACE "${h}" "${h} {#${slug}}" overview "${overview}")
endforeach()
file(WRITE ${OUT} "${overview}\n")
