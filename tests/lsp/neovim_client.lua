-- Neovim as the client: starts diagstream-lsp with vim.lsp.start_client,
-- attaches a buffer, and writes what vim.diagnostic.get() holds (and the
-- messages logged) once it equals the expected set, or when it gives up.
-- Then runs $REWRITE (the stream file written anew) and does so again.
local env = vim.env
local ws = env.WORKSPACE
local logged = {}

local function read(path)
  local f = assert(io.open(path, 'rb'))
  local s = f:read('*a')
  f:close()
  return s
end

local function render()
  local lines = {}
  for _, d in ipairs(vim.diagnostic.get()) do
    local name = vim.api.nvim_buf_get_name(d.bufnr)
    if name:sub(1, #ws + 1) == ws .. '/' then name = name:sub(#ws + 2) end
    table.insert(lines, string.format('%s lnum=%d col=%d severity=%d source=%s: %s', name, d.lnum,
      d.col, d.severity, tostring(d.source), d.message))
  end
  for _, m in ipairs(logged) do
    table.insert(lines, string.format('logMessage type=%d: %s', m.type, m.message))
  end
  table.sort(lines)
  return table.concat(lines, '\n') .. '\n'
end

local function capture(expected_path, out_path)
  local expected = read(expected_path)
  vim.wait(20000, function() return render() == expected end, 20)
  local f = assert(io.open(out_path, 'wb'))
  f:write(render())
  f:close()
end

local ok, err = pcall(function()
  local client_id = assert(vim.lsp.start_client({
    name = 'diagstream',
    cmd = { env.LSP_BIN },
    root_dir = ws,
    handlers = {
      ['window/logMessage'] = function(_, result)
        -- Only the messages of the stream, not the server's own notes.
        if not result.message:match('^diagstream%-lsp:') then table.insert(logged, result) end
      end,
    },
  }))
  vim.cmd('edit ' .. vim.fn.fnameescape(ws .. '/src/a.c'))
  assert(vim.lsp.buf_attach_client(0, client_id))
  capture(env.EXPECTED_FIRST, env.OUT_FIRST)
  logged = {}
  assert(os.execute(env.REWRITE) == 0)
  capture(env.EXPECTED_SECOND, env.OUT_SECOND)
  vim.lsp.stop_client(client_id)
  vim.wait(5000, function() return vim.lsp.client_is_stopped(client_id) end, 20)
end)
if not ok then
  io.stderr:write('neovim_client.lua: ' .. tostring(err) .. '\n')
  vim.cmd('cquit 1')
end
vim.cmd('qall!')
