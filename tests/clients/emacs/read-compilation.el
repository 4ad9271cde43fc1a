;;; read-compilation.el --- what compilation-mode makes of each line  -*- lexical-binding: t -*-
;; Run with emacs --batch -Q -l. With $CLIENT_COMMAND set, runs it with
;; `compile' (as M-x compile does) in the current directory and waits for it;
;; otherwise puts $CLIENT_INPUT (the dump's output, read as UTF-8) in a buffer in
;; compilation-mode. Prints one line per output line:
;;   LINE => FILE|LINE|COLUMN|TYPE     a message: where `next-error' would go
;;   LINE => -                         no message
;; COLUMN is the column Emacs took from the line;
;; TYPE is info, warning or error. In LINE, control characters are shown as ^X
;; and bytes that are not UTF-8 as \xNN.
(require 'compile)

(defun client-visible (text)
  (mapconcat (lambda (c)
               (cond ((and (>= c #x3fff80) (<= c #x3fffff)) (format "\\x%02X" (- c #x3fff00)))
                     ((or (< c 32) (= c 127)) (format "^%c" (logxor c 64)))
                     (t (string c))))
             text ""))

(defun client-reading (message)
  (let* ((loc (compilation--message->loc message))
         (file-struct (compilation--loc->file-struct loc))
         (file (caar file-struct)))
    (format "%s|%s|%s|%s" (client-visible (or file "")) (or (compilation--loc->line loc) "")
            (or (compilation--loc->col loc) "")
            (aref ["info" "warning" "error"] (compilation--message->type message)))))

(let* ((command (getenv "CLIENT_COMMAND"))
       (buffer
        (if (> (length command) 0)
            (let ((compilation-ask-about-save nil))
              (compile command))
          (with-current-buffer (get-buffer-create "*compilation*")
            (let ((coding-system-for-read 'utf-8))
              (insert-file-contents (getenv "CLIENT_INPUT")))
            (compilation-mode)
            (current-buffer)))))
  (while (get-buffer-process buffer)
    (accept-process-output (get-buffer-process buffer) 0.1))
  (with-current-buffer buffer
    (compilation--ensure-parse (point-max))
    (goto-char (point-min))
    (let ((end (point-max)))
      ;; Of a `compile' buffer, only what the command wrote: after the header
      ;; (which ends with the command) and before the closing line.
      (when (> (length command) 0)
        (re-search-forward (concat "^" (regexp-quote command) "\n"))
        (save-excursion
          (when (re-search-forward "^\n?Compilation \\(finished\\|exited\\)" nil t)
            (setq end (match-beginning 0)))))
      (while (< (point) end)
        (let* ((bol (line-beginning-position))
               (eol (line-end-position))
               (at (text-property-not-all bol eol 'compilation-message nil))
               (message (and at (get-text-property at 'compilation-message))))
          (princ (format "%s => %s\n"
                         (client-visible (buffer-substring-no-properties bol eol))
                         (if message (client-reading message) "-"))))
        (forward-line 1)))))
