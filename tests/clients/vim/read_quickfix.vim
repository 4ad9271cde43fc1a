" Fills the quickfix list the way a user would and writes one line per entry:
"   VALID|FILE|LINE|COLUMN|TEXT   (FILE and TEXT through strtrans(): ^M, <82>)
" $CLIENT_MODE: 'cfile' reads $CLIENT_INPUT (the dump's output) with :cgetfile;
" 'makeprg' and 'cexpr' run the README's recipe line $CLIENT_INPUT as an Ex
" command line in the current directory. Default 'errorformat' throughout.
" Writes $CLIENT_OUTPUT, then quits; any Vim error ends with status 1.
try
  if $CLIENT_MODE ==# 'cfile'
    execute 'cgetfile' fnameescape($CLIENT_INPUT)
  elseif $CLIENT_MODE ==# 'makeprg'
    execute $CLIENT_INPUT
    " The recipe's :make, without the jump to the first entry.
    silent make!
  elseif $CLIENT_MODE ==# 'cexpr'
    execute $CLIENT_INPUT
  else
    throw 'unknown mode ' . $CLIENT_MODE
  endif
  let s:lines = []
  for s:e in getqflist()
    let s:name = s:e.bufnr > 0 ? bufname(s:e.bufnr) : ''
    call add(s:lines, join([s:e.valid, strtrans(s:name), s:e.lnum, s:e.col, strtrans(s:e.text)], "|"))
  endfor
  call writefile(s:lines, $CLIENT_OUTPUT)
catch
  call writefile(['vim: ' . v:exception], '/dev/stderr')
  cquit 1
endtry
qall!
